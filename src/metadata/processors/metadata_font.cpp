/*
 * Turns a font element's record into metadata output: labelled fields, one text segment, one or
 * two colours and a palette descriptor. Extraction first gathers facts from every face, then works
 * out a value for each axis of the selected face, and finally writes the fields in a set order.
 * Empty values drop out at the field step, so the gathering code need not test for them. The
 * specimen's hex strings serve both as field values and as the source of the colours.
 */
#include "metadata/processors/metadata_font.h"

#include "metadata/processors/metadata_numbers.h"
#include "colour/quantize/color_utils.h"
#include "colour/reference_color_descriptor.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Works on its own copy of the list. Sorting makes the result independent of face order: "Italic",
// "", "Bold", "Bold" gives "Bold, Italic".
QString joined(QStringList values)
{
    values.removeAll(QString());
    values.removeDuplicates();
    std::sort(values.begin(), values.end());
    return values.join(QStringLiteral(", "));
}

// Any level other than the two named here, an empty one included, reads as file metadata.
QString evidenceText(const QString& level)
{
    if (level == QLatin1String("providerMetadata"))
        return QStringLiteral("Font provider metadata");
    if (level == QLatin1String("cssDeclared"))
        return QStringLiteral("CSS declaration; rendered usage not verified");
    return QStringLiteral("Font file metadata");
}

// Expects a component from 0 to 1; 0.5 gives 127.5, which rounds to 128, or 80 in hex.
int channel(double component)
{
    return static_cast<int>(std::round(component * 255.0));
}

// Expects the "#RRGGBB" form that hex() produces: the first character is skipped and full opacity
// is added, so "#FF8000" becomes 0xFFFF8000.
MetadataColor colourOf(const QString& hex, double coverage)
{
    const uint32_t argb = 0xFF000000u | hex.mid(1).toUInt(nullptr, 16);
    const auto lab = ColorUtils::labFromArgb(argb);
    return MetadataColor{hex, coverage, {lab[0], lab[1], lab[2]}};
}

} // namespace

QString MetadataFont::hex(const NoteColor& colour)
{
    return QString::asprintf("#%02X%02X%02X", channel(colour.red), channel(colour.green), channel(colour.blue));
}

MetadataOutput MetadataFont::extract(const FontElementData& record)
{
    // Everything below reads this public copy, so no field, text or font in the output comes from
    // the raw record.
    const FontElementData r = record.publicData();
    const std::optional<FontFace> selected = r.selectedFace();
    const FontSpecimenSettings& settings = r.settings;

    QStringList formats, styles, names, designers, vendors, versions, licenses, axes;
    bool variable = false;
    for (const FontFace& face : r.faces) {
        formats.append(QString(face.mime).remove(QStringLiteral("font/")).toUpper());
        styles.append(face.style);
        names.append(face.postScriptName);
        designers.append(face.designer);
        if (face.vendor)
            vendors.append(*face.vendor);
        versions.append(face.version);
        licenses.append(face.license);
        // One face with axes is enough to call the whole family variable.
        variable = variable || !face.axes.isEmpty();
        for (const FontAxis& axis : face.axes) {
            axes.append(axis.tag + QStringLiteral(" (") + axis.name + QStringLiteral("): ") + shortestDecimal(axis.minimum) + QChar(0x2026)
                        + shortestDecimal(axis.maximum) + QStringLiteral(", default ") + shortestDecimal(axis.defaultValue));
        }
    }

    std::vector<std::pair<QString, double>> selectedValues;
    if (selected) {
        for (const FontAxis& axis : selected->axes) {
            // Order of precedence: with optical sizing on, "opsz" follows the font size even over
            // an explicit setting; then come the specimen's setting, the named instance's value
            // and the axis default. Only the optical size is held to the axis range: size 200 on
            // an axis from 8 to 144 gives 144.
            double value = axis.defaultValue;
            if (axis.tag == QLatin1String("opsz") && settings.opticalSizing)
                value = std::clamp(settings.size, axis.minimum, axis.maximum);
            else if (settings.axes.contains(axis.tag))
                value = settings.axes.value(axis.tag);
            else if (selected->instanceValues && selected->instanceValues->contains(axis.tag))
                value = selected->instanceValues->value(axis.tag);
            selectedValues.emplace_back(axis.tag, value);
        }
    }
    // Sorting by tag makes the listing independent of the face's axis order.
    std::stable_sort(selectedValues.begin(), selectedValues.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList axisValues;
    std::optional<double> weight;
    for (const auto& [tag, value] : selectedValues) {
        axisValues.append(tag + QStringLiteral(": ") + shortestDecimal(value));
        if (!weight && tag == QLatin1String("wght"))
            weight = value;
    }
    // The face's own weight counts only when no "wght" axis supplied one.
    if (!weight && selected && selected->weight)
        weight = static_cast<double>(*selected->weight);

    const QString evidence = evidenceText(r.evidenceLevel);
    MetadataOutput output;
    // Skips empty values and cuts long text to the limit; the number is passed on unchanged.
    auto field = [&](const char* key, const char* label, const QString& value, std::optional<double> number = {}) {
        if (value.isEmpty())
            return;
        output.fields.push_back(MetadataField{QString::fromLatin1(key), QString::fromLatin1(label), value.left(kMaxValueCharacters), number, false});
    };
    field("fontFamily", "Family", r.family);
    field("fontSource", "Source", r.sourceURL.value_or(QString()));
    field("fontEvidence", "Identity Evidence", evidence);
    // Without faces the variable flag is still false, so this case is tested first to avoid
    // claiming a static font.
    field("fontType", "Type", r.faces.isEmpty() ? QStringLiteral("Declared family") : variable ? QStringLiteral("Variable font") : QStringLiteral("Static font"));
    field("fontFormats", "File Formats", joined(formats));
    field("fontStyles", "Styles", joined(styles));
    field("fontVariable", "Variable", r.faces.isEmpty() ? QStringLiteral("Unknown") : variable ? QStringLiteral("Yes") : QStringLiteral("No"));
    field("fontPostScriptNames", "PostScript Names", joined(names));
    field("fontDesigner", "Designer", joined(designers));
    field("fontVendor", "Vendor", joined(vendors));
    field("fontVersion", "Version", joined(versions));
    field("fontLicense", "License", joined(licenses));
    if (selected)
        field("fontSelectedStyle", "Selected Style", selected->style);
    field("fontSize", "Size (px)", shortestDecimal(settings.size), settings.size);
    field("fontLineHeight", "Line Height", shortestDecimal(settings.lineHeight), settings.lineHeight);
    field("fontTracking", "Tracking (em)", shortestDecimal(settings.tracking), settings.tracking);
    field("fontAlignment", "Alignment", settings.alignment);
    field("fontOpticalSizing", "Optical Sizing", settings.opticalSizing ? QStringLiteral("Auto") : QStringLiteral("None"));
    field("fontAxes", "Available Axes", joined(axes));
    field("fontAxisValues", "Selected Axis Values", axisValues.join(QStringLiteral(", ")));
    if (weight)
        field("fontWeight", "Weight", shortestDecimal(*weight), *weight);
    const QString foreground = hex(settings.foreground);
    const QString background = hex(settings.background);
    field("fontForeground", "Text Color (sRGB)", foreground);
    field("fontBackground", "Background Color (sRGB)", background);

    output.text = {MetadataText{0, r.family + u'\n' + settings.text, {}, {}, {}}};
    // Compares the rounded hex forms, so two colours that differ by less than an 8-bit step can
    // merge into one with full coverage.
    if (foreground == background) {
        output.colors = {colourOf(foreground, 1.0)};
    } else {
        // Ordering by hex string makes swapped text and background give the same list: white on
        // black and black on white both start with #000000.
        output.colors = {colourOf(std::min(foreground, background), 0.5), colourOf(std::max(foreground, background), 0.5)};
    }
    output.font = r;
    output.colorDescriptor = ReferenceColorDescriptor::palette(QList<MetadataColor>(output.colors.begin(), output.colors.end()),
        QStringLiteral("Font specimen settings (sRGB); equal color weights"));
    output.provenance = evidence;
    return output;
}

} // namespace quorvel
