/*
 * Holds a font family with its faces and specimen settings, checks it, finds its file bytes, and
 * renders it as CSS or JSON. The settings name a face through faceID; selectedFace() resolves that
 * name, and both valid() and css() work from the face it returns. File contents stay outside the
 * JSON: bytes() looks them up by hash, first in memory and then in the asset folder. publicData()
 * makes a reduced copy for sharing, and specimenSignature() hashes the JSON of that copy.
 */
#include "values/font_element_data.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QUrl>
#include <charconv>
#include <cmath>

namespace quorvel {

namespace {

constexpr qsizetype kMaxFamilyBytes = 1024;
constexpr qsizetype kMaxFaces = 64;
constexpr double kExponentBelow = 0.0001;
constexpr double kExponentFrom = 9007199254740992.0; // 2^53

// Shortest text that reads back to the same double, always with a fraction
// ("48.0"), in exponent form below 0.0001 ("1e-05") or from 2^53.
QString shortestNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero lies below the lower limit too, but is kept in fixed form so that it prints as "0.0"
    // and not "0e+00".
    const bool exponent = magnitude != 0 && (magnitude < kExponentBelow || magnitude >= kExponentFrom);
    // The buffer is large enough for either form: fixed form is used for zero and from 0.0001 up
    // to 2^53, where a sign, leading zeros and 17 digits fit easily. std::to_chars ignores the
    // locale, so the decimal separator is a point, as CSS requires.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!exponent && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString colourHex(const NoteColor& color)
{
    return color.color().hexRGB();
}

QString escapedFamily(const QString& family)
{
    QString escaped = family;
    // Backslashes must be doubled first; done after the quotes, this step would also double the
    // backslashes that escape them. The family a"b becomes a\"b.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // A raw line break would end the CSS string early, so it becomes a space.
    escaped.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return escaped;
}

// The public form of a source address: http or https with a host, without
// query, fragment and user information; anything else becomes empty.
QString publicReferenceURL(const QString& text)
{
    QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return QString();
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url.toString(QUrl::FullyEncoded);
}

QString licenseSummary(const QString& license)
{
    // The name may stand anywhere in the text, and the first match wins when both occur. Each
    // summary returned here maps to itself, so summarising twice changes nothing.
    if (license.contains(QStringLiteral("SIL Open Font License"), Qt::CaseInsensitive))
        return QStringLiteral("SIL Open Font License");
    if (license.contains(QStringLiteral("Apache License"), Qt::CaseInsensitive))
        return QStringLiteral("Apache License");
    return QStringLiteral("Unknown; see source license");
}

// True when resolving symbolic links leaves the path as it is.
bool reachedWithoutLinks(const QString& path)
{
    // canonicalFilePath() is empty for a path that does not exist, so a missing file also gives
    // false.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

FontElementData FontElementData::make(const QString& family, const QList<FontFace>& faces,
                                      const std::optional<FontSpecimenSettings>& settings, const QString& evidenceLevel)
{
    FontElementData data;
    data.family = family;
    data.faces = faces;
    // The defaults are built from the family and not from the faces, yet valid() wants faceID to
    // name one of the faces. A caller that passes faces without settings must see to that itself.
    data.settings = settings.value_or(FontSpecimenSettings::defaults(family));
    data.evidenceLevel = evidenceLevel;
    return data;
}

bool FontElementData::valid() const
{
    if (family.isEmpty() || utf8Length(family) > kMaxFamilyBytes)
        return false;
    if (faces.size() > kMaxFaces)
        return false;
    if (!settings.valid())
        return false;
    for (const FontFace& face : faces) {
        if (!face.valid())
            return false;
    }
    // A family without faces may be valid, but once there are faces the settings must name one by
    // its id(). The fallback in selectedFace() is therefore not enough to pass.
    if (!faces.isEmpty()) {
        const bool named = std::any_of(faces.begin(), faces.end(), [this](const FontFace& face) { return face.id() == settings.faceID; });
        if (!named)
            return false;
    }
    const std::optional<FontFace> selected = selectedFace();
    // Axis settings need a face that has the axis, with the value inside its inclusive range: on
    // an axis from 100 to 900, 900 passes and 950 fails. NaN fails because both comparisons are
    // false. Without faces, a single axis setting is enough to fail.
    for (auto it = settings.axes.begin(); it != settings.axes.end(); ++it) {
        if (!selected)
            return false;
        const QString& tag = it.key();
        const double value = it.value();
        const bool allowed = std::any_of(selected->axes.begin(), selected->axes.end(), [&](const FontAxis& axis) {
            return axis.tag == tag && axis.minimum <= value && value <= axis.maximum;
        });
        if (!allowed)
            return false;
    }
    return !licenseHash || fontHexDigest(*licenseHash);
}

// Falls back to the first face when faceID matches none, so the order of faces matters. The result
// is a copy; changing it does not change the element.
std::optional<FontFace> FontElementData::selectedFace() const
{
    for (const FontFace& face : faces) {
        if (face.id() == settings.faceID)
            return face;
    }
    if (faces.isEmpty())
        return std::nullopt;
    return faces.first();
}

bool FontElementData::isVariable() const
{
    return std::any_of(faces.begin(), faces.end(), [](const FontFace& face) { return !face.axes.isEmpty(); });
}

std::optional<QByteArray> FontElementData::bytes(const QString& hash) const
{
    // Files in memory win and need no asset folder, so fresh data can be read before it is stored.
    const auto held = files.constFind(hash);
    if (held != files.constEnd())
        return *held;
    // The hash becomes a path below the asset folder: anything but a plain
    // digest ("../..", a separator) could reach files outside it.
    if (!assetDirectory || !isSha256Hex(hash))
        return std::nullopt;
    // Files are grouped by the first two digits of their hash: one starting with "ab12" is looked
    // up as "ab/ab12...".
    const QString path = QDir(*assetDirectory).filePath(hash.left(2) + QLatin1Char('/') + hash);
    if (!reachedWithoutLinks(path) || !reachedWithoutLinks(*assetDirectory))
        return std::nullopt;
    const QFileInfo info(path);
    // The limit is 32 MiB (32 * 1024 * 1024) and is tested before opening, so a larger file is not
    // read into memory. A file of exactly that size passes.
    if (!info.exists() || !info.isFile() || info.size() > kMaxStoredFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // An empty range cannot be mapped. Returning an empty array also tells an empty file apart
    // from an unreadable one, which gives no value.
    if (size == 0)
        return QByteArray();
    if (uchar* mapped = file.map(0, size)) {
        // This constructor copies the bytes, so the result stays usable after the unmap below.
        QByteArray bytes(reinterpret_cast<const char*>(mapped), size);
        file.unmap(mapped);
        return bytes;
    }
    // Reached when mapping fails. readAll() may return part of the file on an error, hence the
    // check that follows.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QSet<QString> FontElementData::hashes() const
{
    QSet<QString> names;
    // An unset flag counts as false. With assets omitted the face files are left out, but the
    // licence file is still listed. Faces that share one file add its hash once.
    if (!assetsOmitted.value_or(false)) {
        for (const FontFace& face : faces)
            names.insert(face.hash);
    }
    if (licenseHash)
        names.insert(*licenseHash);
    return names;
}

QString FontElementData::css() const
{
    const std::optional<FontFace> face = selectedFace();
    QMap<QString, double> variations;
    if (face) {
        for (const FontAxis& axis : face->axes) {
            // An explicit "opsz" variation would override automatic optical sizing, so it is left
            // out while that is on.
            if (axis.tag == u"opsz" && settings.opticalSizing)
                continue;
            // The user's setting goes before the face's instance value, which goes before the axis
            // default: with default 400, instance 700 and setting 550, the result is 550.
            double value = axis.defaultValue;
            if (settings.axes.contains(axis.tag))
                value = settings.axes.value(axis.tag);
            else if (face->instanceValues && face->instanceValues->contains(axis.tag))
                value = face->instanceValues->value(axis.tag);
            variations.insert(axis.tag, value);
        }
    }
    // QMap iterates in key order, so the output does not depend on the order of the axes: "wdth"
    // 87.5, "wght" 450.0.
    QStringList pairs;
    for (auto it = variations.begin(); it != variations.end(); ++it)
        pairs.append(QLatin1Char('"') + it.key() + QStringLiteral("\" ") + shortestNumberText(it.value()));

    qint64 weight = 400;
    if (variations.contains(QStringLiteral("wght"))) {
        const double value = std::trunc(variations.value(QStringLiteral("wght")));
        // Truncates, so 450.7 becomes 450. The bounds lie just inside the qint64 range, because
        // casting a larger double would be undefined.
        weight = static_cast<qint64>(std::clamp(value, -9.2e18, 9.2e18));
    } else if (face && face->weight) {
        weight = *face->weight;
    }
    QString style = QStringLiteral("normal");
    // An "ital" value selects italic only when it is exactly 1; otherwise the face's own flag
    // decides.
    if (variations.contains(QStringLiteral("ital")) && variations.value(QStringLiteral("ital")) == 1.0)
        style = QStringLiteral("italic");
    else if (face && face->italic.value_or(false))
        style = QStringLiteral("italic");

    QStringList lines{
        QStringLiteral("font-family: \"") + escapedFamily(family) + QStringLiteral("\", sans-serif;"),
        QStringLiteral("font-weight: ") + QString::number(weight) + QLatin1Char(';'),
        QStringLiteral("font-style: ") + style + QLatin1Char(';'),
        QStringLiteral("font-size: ") + shortestNumberText(settings.size) + QStringLiteral("px;"),
        QStringLiteral("line-height: ") + shortestNumberText(settings.lineHeight) + QLatin1Char(';'),
        QStringLiteral("letter-spacing: ") + shortestNumberText(settings.tracking) + QStringLiteral("em;"),
        QStringLiteral("font-optical-sizing: ") + (settings.opticalSizing ? QStringLiteral("auto") : QStringLiteral("none")) + QLatin1Char(';'),
        QStringLiteral("color: ") + colourHex(settings.foreground) + QLatin1Char(';'),
        QStringLiteral("background-color: ") + colourHex(settings.background) + QLatin1Char(';'),
        QStringLiteral("text-align: ") + settings.alignment + QLatin1Char(';'),
    };
    if (!pairs.isEmpty())
        lines.append(QStringLiteral("font-variation-settings: ") + pairs.join(QStringLiteral(", ")) + QLatin1Char(';'));
    return lines.join(QLatin1Char('\n'));
}

// Works on a copy, so this object keeps its files and full licence texts. File contents, the local
// folder and the redistribution permission are dropped, while the source address and licences are
// cut down to their public form.
FontElementData FontElementData::publicData() const
{
    FontElementData copy = *this;
    copy.files.clear();
    copy.assetDirectory.reset();
    if (copy.sourceURL)
        copy.sourceURL = publicReferenceURL(*copy.sourceURL);
    copy.redistributionPermission.reset();
    for (FontFace& face : copy.faces)
        face.license = licenseSummary(face.license);
    return copy;
}

QString FontElementData::specimenSignature() const
{
    QByteArray bytes;
    try {
        // Because the files and folder are not part of the public copy, moving a font from memory
        // to the asset folder keeps its signature. Data that cannot be encoded gets the digest of
        // no bytes instead of an exception.
        bytes = encodeStoredJson(publicData().toJson());
    } catch (const JsonEncodingError&) {
        bytes.clear();
    }
    return sha256Hex(bytes);
}

QJsonObject FontElementData::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("family"), stored::textValue(family));
    QJsonArray faceArray;
    for (const FontFace& face : faces)
        faceArray.append(face.toJson());
    object.insert(QStringLiteral("faces"), faceArray);
    object.insert(QStringLiteral("settings"), settings.toJson());
    if (sourceURL)
        object.insert(QStringLiteral("sourceURL"), stored::textValue(*sourceURL));
    object.insert(QStringLiteral("evidenceLevel"), stored::textValue(evidenceLevel));
    if (sourceReferenceID)
        object.insert(QStringLiteral("sourceReferenceID"), stored::textValue(*sourceReferenceID));
    if (licenseHash)
        object.insert(QStringLiteral("licenseHash"), stored::textValue(*licenseHash));
    if (redistributionPermission)
        object.insert(QStringLiteral("redistributionPermission"), *redistributionPermission);
    if (assetsOmitted)
        object.insert(QStringLiteral("assetsOmitted"), *assetsOmitted);
    return object;
}

// The result has no files and no asset folder, so bytes() finds nothing until the caller sets
// assetDirectory. Limits are not checked here; that is left to valid().
FontElementData FontElementData::fromJson(const QJsonObject& object)
{
    FontElementData data;
    data.family = nfcText(stored::string(object, QStringLiteral("family")));
    for (const QJsonValue& value : stored::array(object, QStringLiteral("faces")))
        data.faces.append(FontFace::fromJson(stored::asObject(value, QStringLiteral("faces"))));
    data.settings = FontSpecimenSettings::fromJson(stored::object(object, QStringLiteral("settings")));
    data.sourceURL = nfcText(stored::optionalString(object, QStringLiteral("sourceURL")));
    data.evidenceLevel = nfcText(stored::string(object, QStringLiteral("evidenceLevel")));
    data.sourceReferenceID = nfcText(stored::optionalString(object, QStringLiteral("sourceReferenceID")));
    data.licenseHash = nfcText(stored::optionalString(object, QStringLiteral("licenseHash")));
    data.redistributionPermission = stored::optionalBoolean(object, QStringLiteral("redistributionPermission"));
    data.assetsOmitted = stored::optionalBoolean(object, QStringLiteral("assetsOmitted"));
    return data;
}

bool operator==(const FontElementData& a, const FontElementData& b)
{
    // Files and folder take part, so a fresh element and its stored copy differ even when their
    // JSON is the same.
    return sameText(a.family, b.family) && a.faces == b.faces && a.settings == b.settings
        && sameText(a.sourceURL, b.sourceURL) && sameText(a.evidenceLevel, b.evidenceLevel)
        && sameText(a.sourceReferenceID, b.sourceReferenceID) && sameText(a.licenseHash, b.licenseHash)
        && a.redistributionPermission == b.redistributionPermission && a.assetsOmitted == b.assetsOmitted
        && a.files == b.files && a.assetDirectory == b.assetDirectory;
}

} // namespace quorvel
