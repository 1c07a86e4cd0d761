#include "colour/output/metadata_output.h"

#include "colour/output/color_descriptor_writer.h"
#include "colour/output/metadata_error.h"
#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/stored_json_writer.h"

#include <QJsonArray>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

[[noreturn]] void reject()
{
    throw MetadataError::invalidOutput();
}

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool keyTooLong(const QString& key)
{
    // A grapheme holds at least one UTF-16 unit, so short keys need no count.
    if (key.size() <= MetadataOutput::kMaxFieldKeyCharacters)
        return false;
    return graphemeCount(key) > MetadataOutput::kMaxFieldKeyCharacters;
}

// Every UTF-16 unit takes one to three UTF-8 bytes, so only long texts
// need their UTF-8 length measured.
bool utf8LongerThan(const QString& text, qsizetype limit)
{
    if (text.size() * 3 <= limit)
        return false;
    if (text.size() > limit)
        return true;
    return text.toUtf8().size() > limit;
}

bool finiteWithin(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

bool upperHexColor(const QString& hex)
{
    if (hex.size() != 7 || hex.at(0) != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t u = hex.at(i).unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

bool hexDigits(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    });
}

template <typename T>
QJsonArray arrayOf(const std::vector<T>& items)
{
    QJsonArray array;
    for (const T& item : items)
        array.append(item.toJson());
    return array;
}

template <typename T>
std::vector<T> requireRecords(const QJsonObject& object, const QString& name)
{
    std::vector<T> items;
    for (const QJsonValue& value : requireArray(object, name)) {
        if (!value.isObject())
            throw JsonDecodingError(QStringLiteral("Member \"%1\" holds a value that is not an object.").arg(name).toStdString());
        items.push_back(T::fromJson(value.toObject()));
    }
    return items;
}

// The stored form written member by member, in the order QJsonObject keeps
// its members: the same bytes as encodeStoredJson(toJson()) without the
// document model, which every finished job would otherwise build once.
void writeField(StoredJsonWriter& w, const MetadataField& field)
{
    w.beginObject();
    w.key(QLatin1StringView("key"));
    w.string(field.key);
    w.key(QLatin1StringView("label"));
    w.string(field.label);
    if (field.number) {
        w.key(QLatin1StringView("number"));
        w.number(*field.number);
    }
    w.key(QLatin1StringView("sensitive"));
    w.boolean(field.sensitive);
    w.key(QLatin1StringView("value"));
    w.string(field.value);
    w.endObject();
}

void writeText(StoredJsonWriter& w, const MetadataText& segment)
{
    segment.write(w);
}

void writeArtifact(StoredJsonWriter& w, const MetadataArtifact& artifact)
{
    w.beginObject();
    w.key(QLatin1StringView("bytes"));
    w.integer(static_cast<qint64>(artifact.bytes));
    w.key(QLatin1StringView("hash"));
    w.string(artifact.hash);
    w.key(QLatin1StringView("mime"));
    w.string(artifact.mime);
    w.key(QLatin1StringView("role"));
    w.string(artifact.role);
    w.endObject();
}

template <typename T, typename Write>
void writeArray(StoredJsonWriter& w, QLatin1StringView name, const std::vector<T>& items, Write write)
{
    w.key(name);
    w.beginArray();
    for (const T& item : items)
        write(w, item);
    w.endArray();
}

} // namespace

MetadataOutput MetadataOutput::validated() const
{
    validatedEncoding();
    return *this;
}

QByteArray MetadataOutput::validatedEncoding() const
{
    return validatedEncoding(QByteArray());
}

QByteArray MetadataOutput::validatedEncoding(QByteArray made) const
{
    if (font && !font->valid())
        reject();
    if (typography) {
        if (typography->size() > static_cast<size_t>(kMaxTypographyObservations))
            reject();
        for (const TypographyObservation& observation : *typography) {
            if (!observation.withinLimits())
                reject();
        }
    }
    if (colorDescriptor && !colorDescriptor->valid())
        reject();
    if (schemaVersion != 1)
        reject();
    if (fields.size() > static_cast<size_t>(kMaxFields) || text.size() > static_cast<size_t>(kMaxTextSegments)
        || colors.size() > static_cast<size_t>(kMaxColors) || artifacts.size() > static_cast<size_t>(kMaxArtifacts))
        reject();

    for (const MetadataField& field : fields) {
        if (keyTooLong(field.key))
            reject();
        if (utf8LongerThan(field.value, kMaxFieldValueBytes))
            reject();
        if (field.number && !std::isfinite(*field.number))
            reject();
    }
    for (const MetadataText& segment : text) {
        if (segment.ordinal < 0)
            reject();
        if (utf8LongerThan(segment.text, kMaxTextBytes))
            reject();
        if (segment.confidence && !finiteWithin(*segment.confidence, 0.0, 1.0))
            reject();
        if (segment.box) {
            if (segment.box->size() != 4)
                reject();
            for (const double value : *segment.box) {
                if (!finiteWithin(value, 0.0, 1.0))
                    reject();
            }
        }
        if (segment.time && !(std::isfinite(*segment.time) && *segment.time >= 0.0))
            reject();
    }
    for (const MetadataColor& color : colors) {
        if (!upperHexColor(color.hex) || !finiteWithin(color.coverage, 0.0, 1.0))
            reject();
        if (color.lab.size() != 3 || !std::all_of(color.lab.begin(), color.lab.end(), [](double v) { return std::isfinite(v); }))
            reject();
    }
    for (const MetadataArtifact& artifact : artifacts) {
        if (artifact.hash.size() != 64 || !hexDigits(artifact.hash))
            reject();
        if (artifact.bytes < 1 || artifact.bytes > kMaxArtifactBytes)
            reject();
    }

    QSet<QString> keys;
    for (const MetadataField& field : fields) {
        if (keys.contains(field.key))
            reject();
        keys.insert(field.key);
    }
    QSet<int> ordinals;
    for (const MetadataText& segment : text) {
        if (ordinals.contains(segment.ordinal))
            reject();
        ordinals.insert(segment.ordinal);
    }
    QSet<QString> hexes;
    for (const MetadataColor& color : colors) {
        if (hexes.contains(color.hex))
            reject();
        hexes.insert(color.hex);
    }

    // A form made elsewhere past the limit is judged by this output's own
    // encoding, which may be shorter (a helper's answer may hold spacing).
    if (made.isEmpty() || made.size() > kMaxEncodedBytes)
        made = encoded();
    if (made.size() > kMaxEncodedBytes)
        reject();
    return made;
}

QJsonObject MetadataOutput::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("schemaVersion"), schemaVersion);
    object.insert(QStringLiteral("fields"), arrayOf(fields));
    object.insert(QStringLiteral("text"), arrayOf(text));
    object.insert(QStringLiteral("colors"), arrayOf(colors));
    if (typography)
        object.insert(QStringLiteral("typography"), arrayOf(*typography));
    if (font)
        object.insert(QStringLiteral("font"), font->toJson());
    if (colorDescriptor)
        object.insert(QStringLiteral("colorDescriptor"), colorDescriptor->toJson());
    object.insert(QStringLiteral("artifacts"), arrayOf(artifacts));
    object.insert(QStringLiteral("provenance"), provenance);
    if (coverage)
        object.insert(QStringLiteral("coverage"), *coverage);
    if (unavailable)
        object.insert(QStringLiteral("unavailable"), *unavailable);
    object.insert(QStringLiteral("extractedAt"), jsonNumber(referenceSeconds(extractedAt)));
    return object;
}

QByteArray MetadataOutput::encoded() const
{
    StoredJsonWriter w;
    w.beginObject();
    writeArray(w, QLatin1StringView("artifacts"), artifacts, writeArtifact);
    if (colorDescriptor) {
        w.key(QLatin1StringView("colorDescriptor"));
        writeColorDescriptor(w, *colorDescriptor);
    }
    writeArray(w, QLatin1StringView("colors"), colors, writeMetadataColor);
    if (coverage) {
        w.key(QLatin1StringView("coverage"));
        w.string(*coverage);
    }
    w.key(QLatin1StringView("extractedAt"));
    w.number(referenceSeconds(extractedAt));
    writeArray(w, QLatin1StringView("fields"), fields, writeField);
    if (font) {
        w.key(QLatin1StringView("font"));
        w.value(font->toJson());
    }
    w.key(QLatin1StringView("provenance"));
    w.string(provenance);
    w.key(QLatin1StringView("schemaVersion"));
    w.integer(schemaVersion);
    writeArray(w, QLatin1StringView("text"), text, writeText);
    if (typography) {
        w.key(QLatin1StringView("typography"));
        w.beginArray();
        for (const TypographyObservation& observation : *typography)
            w.value(observation.toJson());
        w.endArray();
    }
    if (unavailable) {
        w.key(QLatin1StringView("unavailable"));
        w.string(*unavailable);
    }
    w.endObject();
    return w.take();
}

MetadataOutput MetadataOutput::fromJson(const QJsonObject& object)
{
    MetadataOutput output;
    const qint64 version = requireInteger(object, QStringLiteral("schemaVersion"));
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
        throw JsonDecodingError("Member \"schemaVersion\" is out of range.");
    output.schemaVersion = static_cast<int>(version);
    output.fields = requireRecords<MetadataField>(object, QStringLiteral("fields"));
    output.text = requireRecords<MetadataText>(object, QStringLiteral("text"));
    output.colors = requireRecords<MetadataColor>(object, QStringLiteral("colors"));
    if (hasMember(object, QStringLiteral("typography")))
        output.typography = requireRecords<TypographyObservation>(object, QStringLiteral("typography"));
    if (hasMember(object, QStringLiteral("font")))
        output.font = FontElementData::fromJson(requireObject(object, QStringLiteral("font")));
    if (hasMember(object, QStringLiteral("colorDescriptor")))
        output.colorDescriptor = ReferenceColorDescriptor::fromJson(requireObject(object, QStringLiteral("colorDescriptor")));
    output.artifacts = requireRecords<MetadataArtifact>(object, QStringLiteral("artifacts"));
    output.provenance = requireString(object, QStringLiteral("provenance"));
    if (hasMember(object, QStringLiteral("coverage")))
        output.coverage = requireString(object, QStringLiteral("coverage"));
    if (hasMember(object, QStringLiteral("unavailable")))
        output.unavailable = requireString(object, QStringLiteral("unavailable"));
    output.extractedAt = dateFromReferenceSeconds(requireNumber(object, QStringLiteral("extractedAt")));
    return output;
}

MetadataOutput MetadataOutput::decode(const QByteArray& bytes)
{
    return fromJson(decodeStoredJsonObject(bytes));
}

} // namespace quorvel
