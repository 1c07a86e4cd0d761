/*
 * Describes a single font face and its variation axes, with their limits and JSON form. A face is
 * identified by the hash of its file plus its index in that file, and id() joins the two into the
 * text that the settings use to select it. fromJson() rejects wrongly typed values by throwing,
 * while ranges and lengths are left to valid(), which checks the axes as well. The number-map and
 * digest helpers at the top are shared with other code through thin public functions.
 */
#include "values/font_element_face.h"

#include "platform/sha256.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "platform/stored_json.h"

#include <QJsonArray>
#include <cmath>

namespace quorvel {

namespace {

constexpr qsizetype kMaxAxisNameBytes = 256;
constexpr qsizetype kMaxNameBytes = 1024;
constexpr qsizetype kMaxDesignerBytes = 4096;
constexpr qsizetype kMaxLicenseBytes = 16384;
// Inclusive, so indexes 0 to 63 are accepted, 64 in number.
constexpr qint64 kMaxFaceIndex = 63;
constexpr qint64 kMaxEmbeddingFlags = 65535;

bool isAsciiAlphanumeric(char c)
{
    // Compares plain ranges so that the locale has no say; bytes of a non-ASCII character fail
    // whether char is signed or not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QJsonObject numberMap(const QMap<QString, double>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), jsonNumber(it.value()));
    return object;
}

QMap<QString, double> numberMapFromJson(const QJsonObject& object, const QString& key)
{
    QMap<QString, double> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // isDouble() is also true for whole numbers, so 400 and 400.0 both pass. One entry of
        // another type rejects the whole map, and the error names the map's key rather than the
        // entry's.
        if (!it.value().isDouble())
            throw StoredDecodingError(StoredDecodingError::Kind::TypeMismatch, QStringLiteral("\"%1\": Expected a number.").arg(key));
        map.insert(it.key(), it.value().toDouble());
    }
    return map;
}

} // namespace

bool fontHexDigest(const QString& text)
{
    // Lower case only: the same hash names an asset file, so a record must
    // not carry two spellings of one file.
    return isSha256Hex(text);
}

// Gives other files the conversion used for instanceValues here, so both write numbers alike.
QJsonObject fontNumberMap(const QMap<QString, double>& map)
{
    return numberMap(map);
}

QMap<QString, double> fontNumberMapFromJson(const QJsonObject& object, const QString& key)
{
    return numberMapFromJson(object, key);
}

quint32 FontAxis::identifier() const
{
    quint32 value = 0;
    for (char byte : tag.toUtf8())
        value = (value << 8) + static_cast<quint8>(byte);
    return value;
}

bool FontAxis::valid() const
{
    const QByteArray bytes = tag.toUtf8();
    // Counts bytes rather than characters, which fits the four bytes that identifier() packs;
    // "wgh" fails.
    if (bytes.size() != 4)
        return false;
    for (char byte : bytes) {
        if (!isAsciiAlphanumeric(byte))
            return false;
    }
    if (utf8Length(name) > kMaxAxisNameBytes)
        return false;
    // The order test below would let an infinite maximum through, so finiteness needs a test of
    // its own.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !std::isfinite(defaultValue))
        return false;
    // Equal bounds are allowed: an axis fixed at 400 passes with 400 as its default.
    return minimum <= defaultValue && defaultValue <= maximum;
}

QJsonObject FontAxis::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("tag"), stored::textValue(tag));
    object.insert(QStringLiteral("name"), stored::textValue(name));
    object.insert(QStringLiteral("minimum"), jsonNumber(minimum));
    object.insert(QStringLiteral("maximum"), jsonNumber(maximum));
    object.insert(QStringLiteral("defaultValue"), jsonNumber(defaultValue));
    return object;
}

FontAxis FontAxis::fromJson(const QJsonObject& object)
{
    FontAxis axis;
    axis.tag = nfcText(stored::string(object, QStringLiteral("tag")));
    axis.name = nfcText(stored::string(object, QStringLiteral("name")));
    axis.minimum = stored::number(object, QStringLiteral("minimum"));
    axis.maximum = stored::number(object, QStringLiteral("maximum"));
    axis.defaultValue = stored::number(object, QStringLiteral("defaultValue"));
    return axis;
}

bool operator==(const FontAxis& a, const FontAxis& b)
{
    return sameText(a.tag, b.tag) && sameText(a.name, b.name) && a.minimum == b.minimum && a.maximum == b.maximum
        && a.defaultValue == b.defaultValue;
}

// The index separates faces that share one file, as in a font collection, where the hash alone
// would be ambiguous. Stored settings hold this text as faceID, so changing its form would stop
// saved selections from matching.
QString FontFace::id() const
{
    return hash + QLatin1Char(':') + QString::number(index);
}

bool FontFace::valid() const
{
    if (!isSha256Hex(hash))
        return false;
    if (index < 0 || index > kMaxFaceIndex)
        return false;
    // Iterates over pointers so that the four strings are not copied.
    for (const QString* text : {&family, &style, &postScriptName, &version}) {
        if (utf8Length(*text) > kMaxNameBytes)
            return false;
    }
    if (utf8Length(designer) > kMaxDesignerBytes || utf8Length(license) > kMaxLicenseBytes)
        return false;
    if (vendor && utf8Length(*vendor) > kMaxNameBytes)
        return false;
    if (embeddingFlags && (*embeddingFlags < 0 || *embeddingFlags > kMaxEmbeddingFlags))
        return false;
    // Unset instance values pass. Set ones are checked for count and finiteness, but not against
    // the axes, so an out-of-range value does not fail here.
    if (instanceValues) {
        if (instanceValues->size() > FontFace::kMaxAxes)
            return false;
        for (double value : *instanceValues) {
            if (!std::isfinite(value))
                return false;
        }
    }
    if (axes.size() > FontFace::kMaxAxes)
        return false;
    for (const FontAxis& axis : axes) {
        if (!axis.valid())
            return false;
    }
    return true;
}

QJsonObject FontFace::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("hash"), stored::textValue(hash));
    object.insert(QStringLiteral("index"), QJsonValue(index));
    object.insert(QStringLiteral("family"), stored::textValue(family));
    object.insert(QStringLiteral("style"), stored::textValue(style));
    object.insert(QStringLiteral("postScriptName"), stored::textValue(postScriptName));
    object.insert(QStringLiteral("version"), stored::textValue(version));
    object.insert(QStringLiteral("designer"), stored::textValue(designer));
    if (vendor)
        object.insert(QStringLiteral("vendor"), stored::textValue(*vendor));
    if (embeddingFlags)
        object.insert(QStringLiteral("embeddingFlags"), QJsonValue(*embeddingFlags));
    if (weight)
        object.insert(QStringLiteral("weight"), QJsonValue(*weight));
    if (italic)
        object.insert(QStringLiteral("italic"), *italic);
    if (instanceValues)
        object.insert(QStringLiteral("instanceValues"), numberMap(*instanceValues));
    object.insert(QStringLiteral("license"), stored::textValue(license));
    QJsonArray axisArray;
    for (const FontAxis& axis : axes)
        axisArray.append(axis.toJson());
    object.insert(QStringLiteral("axes"), axisArray);
    object.insert(QStringLiteral("mime"), stored::textValue(mime));
    return object;
}

FontFace FontFace::fromJson(const QJsonObject& object)
{
    FontFace face;
    // Read with assetName() instead of string(), since the hash also serves as a file name.
    face.hash = stored::assetName(object, QStringLiteral("hash"));
    face.index = stored::integer(object, QStringLiteral("index"));
    face.family = nfcText(stored::string(object, QStringLiteral("family")));
    face.style = nfcText(stored::string(object, QStringLiteral("style")));
    face.postScriptName = nfcText(stored::string(object, QStringLiteral("postScriptName")));
    face.version = nfcText(stored::string(object, QStringLiteral("version")));
    face.designer = nfcText(stored::string(object, QStringLiteral("designer")));
    face.vendor = nfcText(stored::optionalString(object, QStringLiteral("vendor")));
    face.embeddingFlags = stored::optionalInteger(object, QStringLiteral("embeddingFlags"));
    face.weight = stored::optionalInteger(object, QStringLiteral("weight"));
    face.italic = stored::optionalBoolean(object, QStringLiteral("italic"));
    // A missing key leaves the field unset, and css() then uses the axis defaults for axes the
    // user has not set.
    if (const auto values = stored::optionalObject(object, QStringLiteral("instanceValues")))
        face.instanceValues = numberMapFromJson(*values, QStringLiteral("instanceValues"));
    face.license = nfcText(stored::string(object, QStringLiteral("license")));
    // The stored order of the axes is kept, and operator== depends on it.
    for (const QJsonValue& value : stored::array(object, QStringLiteral("axes")))
        face.axes.append(FontAxis::fromJson(stored::asObject(value, QStringLiteral("axes"))));
    face.mime = nfcText(stored::string(object, QStringLiteral("mime")));
    return face;
}

bool operator==(const FontFace& a, const FontFace& b)
{
    // Axes compare as a list, so the same axes in another order make two faces unequal. Instance
    // values compare as exact doubles, without a tolerance.
    return sameText(a.hash, b.hash) && a.index == b.index && sameText(a.family, b.family) && sameText(a.style, b.style)
        && sameText(a.postScriptName, b.postScriptName) && sameText(a.version, b.version)
        && sameText(a.designer, b.designer) && sameText(a.vendor, b.vendor) && a.embeddingFlags == b.embeddingFlags
        && a.weight == b.weight && a.italic == b.italic && a.instanceValues == b.instanceValues
        && sameText(a.license, b.license) && a.axes == b.axes && sameText(a.mime, b.mime);
}

} // namespace quorvel
