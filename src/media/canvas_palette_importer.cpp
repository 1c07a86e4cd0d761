/*
 * Turns pasted hexadecimal text into colours, all or nothing. colors() checks the size, splits the
 * text into tokens and hands each to color(); one token that is not a colour makes the whole text
 * no palette.
 */
#include "media/canvas_palette_importer.h"

#include "values/import_limits.h"

namespace quorvel {

namespace {

bool isSeparator(QChar c)
{
    return c.isSpace() || c == u',' || c == u';';
}

// ASCII digits only, whereas QChar::isDigit() would also take digits of other scripts.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

std::optional<Color> CanvasPaletteImporter::color(const QString& hex)
{
    QString rest = hex.trimmed();
    bool hadHash = false;
    if (rest.startsWith(u'#')) {
        rest.remove(0, 1);
        hadHash = true;
    }
    if (!(rest.size() == 6 || (hadHash && rest.size() == 3)))
        return std::nullopt;
    // Checked before the conversion, whose success flag is not asked for.
    for (QChar c : rest) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    // Each digit is doubled: "f80" becomes "ff8800", which gives 1, 136/255 (about 0.53) and 0.
    if (rest.size() == 3)
        rest = QString(rest[0]) + rest[0] + rest[1] + rest[1] + rest[2] + rest[2];
    const uint value = rest.toUInt(nullptr, 16);
    return Color{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, 1};
}

std::optional<QList<Color>> CanvasPaletteImporter::colors(const QString& text)
{
    if (text.toUtf8().size() > ImportLimits::kMaxHexPaletteBytes)
        return std::nullopt;
    QStringList tokens;
    QString current;
    for (QChar c : text) {
        if (isSeparator(c)) {
            // Runs of separators make no empty tokens: "#f80,, 00ff00;" gives two.
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    if (tokens.isEmpty() || tokens.size() > ImportLimits::kMaxHexPaletteColors)
        return std::nullopt;
    QList<Color> result;
    for (const QString& token : tokens) {
        const std::optional<Color> parsed = color(token);
        if (!parsed)
            return std::nullopt;
        result.append(*parsed);
    }
    return result;
}

} // namespace quorvel
