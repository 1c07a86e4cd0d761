/*
 * Decides from embedding flags, an explicit permission and licence wording, in that order, whether
 * a font's files may be shared.
 */
#include "elements/font_export_policy.h"

#include <QStringDecoder>

namespace quorvel {

namespace {

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

bool FontExportPolicy::canShareFiles(const FontElementData& font)
{
    // One face with a forbidding bit refuses the whole font, even when permission was given,
    // because this runs before the permission check.
    for (const FontFace& face : font.faces) {
        if (face.embeddingFlags && (*face.embeddingFlags & kForbiddingEmbeddingBits) != 0)
            return false;
    }
    if (font.redistributionPermission.value_or(false))
        return true;
    std::optional<QString> licence;
    if (font.licenseHash) {
        if (const std::optional<QByteArray> bytes = font.bytes(*font.licenseHash))
            licence = utf8Text(*bytes);
    }
    // Reached without a licence hash, without bytes for it, or when those bytes are not valid
    // UTF-8.
    if (!licence) {
        QStringList texts;
        for (const FontFace& face : font.faces)
            texts.append(face.license);
        licence = texts.join(u' ');
    }
    const QString lowered = licence->toLower();
    return lowered.contains(QStringLiteral("sil open font license")) || lowered.contains(QStringLiteral("apache license"));
}

} // namespace quorvel
