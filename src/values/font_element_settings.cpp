/*
 * Checks, stores and compares how a font specimen is shown. Reading fails on a missing member but
 * does not test ranges, so a caller that takes settings from storage has to call valid() itself.
 * Text goes through nfcText on reading and through sameText on comparing, while numbers are
 * compared exactly.
 */
#include "values/font_element_settings.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "values/font_element_face.h"

#include <cmath>

namespace quorvel {

namespace {

constexpr qsizetype kMaxSpecimenTextBytes = 8192;

// Both ends are inclusive; NaN and infinities fail.
bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace

FontSpecimenSettings FontSpecimenSettings::defaults(const QString& family)
{
    // Only the text is set here; the face ID stays empty and the rest keeps the member
    // initialisers, such as size 48.
    FontSpecimenSettings settings;
    settings.text = family;
    return settings;
}

bool FontSpecimenSettings::valid() const
{
    // The limit counts UTF-8 bytes, not characters: 8192 ASCII letters pass, but a letter that
    // takes two bytes fits only 4096 times.
    if (utf8Length(text) > kMaxSpecimenTextBytes)
        return false;
    if (!within(size, 8, 240) || !within(lineHeight, 0.8, 3) || !within(tracking, -0.1, 0.5))
        return false;
    // The match is exact, so "Left" and an empty string are refused.
    if (alignment != u"left" && alignment != u"center" && alignment != u"right")
        return false;
    if (!foreground.isUnit() || !background.isUnit())
        return false;
    if (axes.size() > FontFace::kMaxAxes)
        return false;
    for (auto it = axes.begin(); it != axes.end(); ++it) {
        // A tag must take four bytes: "wght" passes, "wgh" fails. Values need only be finite here;
        // they are not compared with the minimum and maximum of a face's axis.
        if (utf8Length(it.key()) != 4 || !std::isfinite(it.value()))
            return false;
    }
    return true;
}

QJsonObject FontSpecimenSettings::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("text"), stored::textValue(text));
    object.insert(QStringLiteral("faceID"), stored::textValue(faceID));
    object.insert(QStringLiteral("size"), jsonNumber(size));
    object.insert(QStringLiteral("axes"), fontNumberMap(axes));
    object.insert(QStringLiteral("opticalSizing"), opticalSizing);
    object.insert(QStringLiteral("lineHeight"), jsonNumber(lineHeight));
    object.insert(QStringLiteral("tracking"), jsonNumber(tracking));
    object.insert(QStringLiteral("alignment"), stored::textValue(alignment));
    object.insert(QStringLiteral("foreground"), foreground.toJson());
    object.insert(QStringLiteral("background"), background.toJson());
    return object;
}

FontSpecimenSettings FontSpecimenSettings::fromJson(const QJsonObject& object)
{
    // The initialisers are no fallback for absent members, since each one is required and
    // overwritten below.
    FontSpecimenSettings settings;
    settings.text = nfcText(stored::string(object, QStringLiteral("text")));
    settings.faceID = nfcText(stored::string(object, QStringLiteral("faceID")));
    settings.size = stored::number(object, QStringLiteral("size"));
    settings.axes = fontNumberMapFromJson(stored::object(object, QStringLiteral("axes")), QStringLiteral("axes"));
    settings.opticalSizing = stored::boolean(object, QStringLiteral("opticalSizing"));
    settings.lineHeight = stored::number(object, QStringLiteral("lineHeight"));
    settings.tracking = stored::number(object, QStringLiteral("tracking"));
    settings.alignment = nfcText(stored::string(object, QStringLiteral("alignment")));
    settings.foreground = NoteColor::fromJson(stored::object(object, QStringLiteral("foreground")));
    settings.background = NoteColor::fromJson(stored::object(object, QStringLiteral("background")));
    return settings;
}

bool operator==(const FontSpecimenSettings& a, const FontSpecimenSettings& b)
{
    return sameText(a.text, b.text) && sameText(a.faceID, b.faceID) && a.size == b.size && a.axes == b.axes
        && a.opticalSizing == b.opticalSizing && a.lineHeight == b.lineHeight && a.tracking == b.tracking
        && sameText(a.alignment, b.alignment) && a.foreground == b.foreground && a.background == b.background;
}

} // namespace quorvel
