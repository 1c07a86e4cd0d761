/*
 * Converts an annotation's stored position between JSON and its value types, and checks, labels
 * and compares those values. Reading goes through the stored helpers, brings the known texts to
 * NFC and sets unknown keys aside in `extra`; it does not apply the limits below. Code that needs
 * them enforced has to call valid(), which also serialises the anchor through toJson to measure it
 * as a whole. Equality and hashing treat canonically equivalent texts as the same, so the two must
 * change together.
 */
#include "values/annotation_anchor.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "values/unit_rect.h"
#include "platform/stored_json.h"

#include <QHash>
#include <QJsonArray>
#include <cmath>

namespace quorvel {

namespace {

constexpr qsizetype kMaxTargetBytes = 128;
constexpr qsizetype kMaxPartBytes = 128;
constexpr qsizetype kMaxSourceBytes = 16384;
constexpr qsizetype kMaxQuoteBytes = 8192;
constexpr qsizetype kMaxQuoteContextBytes = 256;
// The text limits above add up to 25,344 bytes (source 16,384, quote 8,192, its two contexts 512,
// target and part 256). Escaping and the extra keys can still pass this total, so valid() measures
// the finished JSON too.
constexpr qsizetype kMaxAnchorJsonBytes = 32768;
constexpr double kMaxTime = 1e9;
constexpr qsizetype kLabelQuoteCharacters = 36;

// Numbers of a carried value are held as doubles, whatever the parser chose.
AnnotationJSON carriedValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        // Rebuilding from the double drops the integer form Qt can hold: 9007199254740993 (2^53 +
        // 1) becomes 9007199254740992.
        return QJsonValue(value.toDouble());
    case QJsonValue::Array: {
        QJsonArray result;
        for (const QJsonValue& item : value.toArray())
            result.append(carriedValue(item));
        return result;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(it.key(), carriedValue(it.value()));
        return result;
    }
    // Inserting Undefined into a QJsonObject removes the key, so null is used to keep it.
    case QJsonValue::Undefined:
        return QJsonValue(QJsonValue::Null);
    default:
        return value;
    }
}

// False for a missing time as well as one out of range, so valid(), where a missing time is fine,
// tests for presence first. Both ends, 0 and kMaxTime, are allowed.
bool usableTime(const std::optional<double>& time)
{
    return time && std::isfinite(*time) && *time >= 0 && *time <= kMaxTime;
}

QString capitalisedWords(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        // Splitting "a  b" yields an empty word between the two spaces; leaving it in place lets
        // join() restore both.
        if (word.isEmpty())
            continue;
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

bool AnnotationRegion::valid() const
{
    for (double value : {x, y, width, height}) {
        // NaN compares false with everything and would slip past the sign and edge tests, so
        // finiteness is checked first.
        if (!std::isfinite(value) || value < 0)
            return false;
    }
    if (x + width > kUnitRectTolerance || y + height > kUnitRectTolerance)
        return false;
    const bool point = width == 0 && height == 0;
    return point || (width > 0 && height > 0);
}

QJsonObject AnnotationRegion::toJson() const
{
    return unitRectToJson(*this);
}

AnnotationRegion AnnotationRegion::fromJson(const QJsonObject& object)
{
    return unitRectFromJson<AnnotationRegion>(object);
}

bool AnnotationTextQuote::valid() const
{
    // `length` is not compared with the size of `exact`, since the two may differ: it counts units
    // of the quoted text, and fromJson brings `exact` to NFC. An "e" with a combining acute has
    // length 2 but is held as one unit after reading.
    return start >= 0 && length >= 1 && utf8Length(exact) <= kMaxQuoteBytes
        && utf8Length(prefix) <= kMaxQuoteContextBytes && utf8Length(suffix) <= kMaxQuoteContextBytes;
}

QJsonObject AnnotationTextQuote::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("start"), QJsonValue(start));
    object.insert(QStringLiteral("length"), QJsonValue(length));
    object.insert(QStringLiteral("exact"), stored::textValue(exact));
    object.insert(QStringLiteral("prefix"), stored::textValue(prefix));
    object.insert(QStringLiteral("suffix"), stored::textValue(suffix));
    return object;
}

AnnotationTextQuote AnnotationTextQuote::fromJson(const QJsonObject& object)
{
    AnnotationTextQuote quote;
    quote.start = stored::integer(object, QStringLiteral("start"));
    quote.length = stored::integer(object, QStringLiteral("length"));
    quote.exact = nfcText(stored::string(object, QStringLiteral("exact")));
    quote.prefix = nfcText(stored::string(object, QStringLiteral("prefix")));
    quote.suffix = nfcText(stored::string(object, QStringLiteral("suffix")));
    return quote;
}

bool operator==(const AnnotationTextQuote& a, const AnnotationTextQuote& b)
{
    return a.start == b.start && a.length == b.length && sameText(a.exact, b.exact) && sameText(a.prefix, b.prefix)
        && sameText(a.suffix, b.suffix);
}

// Normalises because equality does: a quote with a precomposed "é" equals one with the decomposed
// form, so both must hash alike.
size_t qHash(const AnnotationTextQuote& quote, size_t seed)
{
    return qHashMulti(seed, quote.start, quote.length, nfcText(quote.exact), nfcText(quote.prefix), nfcText(quote.suffix));
}

// Both toJson and fromJson use this set to tell fields from carried keys. A new field's key must
// be added here, or reading would also store it in `extra`.
const QSet<QString>& AnnotationAnchor::known()
{
    static const QSet<QString> keys{
        QStringLiteral("version"), QStringLiteral("target"), QStringLiteral("region"), QStringLiteral("source"),
        QStringLiteral("part"), QStringLiteral("text"), QStringLiteral("time"), QStringLiteral("swatchID"),
    };
    return keys;
}

bool AnnotationAnchor::valid() const
{
    // Later versions and unfamiliar targets pass here; it is label() that reports them as
    // unsupported.
    if (version < 1 || !region.valid())
        return false;
    if (utf8Length(target) > kMaxTargetBytes)
        return false;
    if (part && utf8Length(*part) > kMaxPartBytes)
        return false;
    if (source && utf8Length(*source) > kMaxSourceBytes)
        return false;
    if (time && !usableTime(time))
        return false;
    if (text && !text->valid())
        return false;
    // Measured as the default JSON writer spells it, which escapes every
    // solidus; Qt leaves "/" bare, so each one costs one byte more.
    try {
        const QByteArray json = encodeStoredJson(toJson());
        return json.size() + json.count('/') <= kMaxAnchorJsonBytes;
    } catch (const JsonEncodingError&) {
        // An anchor that cannot be encoded cannot be stored, so the exception becomes a plain "not
        // valid".
        return false;
    }
}

QString AnnotationAnchor::label() const
{
    static const QSet<QString> targets{
        QStringLiteral("surface"), QStringLiteral("image"), QStringLiteral("text"),
        QStringLiteral("swatch"), QStringLiteral("video"), QStringLiteral("part"),
    };
    if (version != 1 || !targets.contains(target))
        return QStringLiteral("Unsupported attachment");
    // Tested before the target, so any supported anchor with a usable time is labelled as video,
    // even one on an image.
    if (usableTime(time)) {
        // Fractions are cut off and minutes are not carried into hours: 125.9 gives 02:05 and 3725
        // gives 62:05.
        const qint64 seconds = static_cast<qint64>(*time);
        return QString::asprintf("Video · %02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    }
    if (target == u"text") {
        // Cuts by grapheme cluster, so an accented letter or emoji is not split. Without a quote
        // the marks enclose nothing.
        const QString quoted = text ? graphemePrefix(text->exact, kLabelQuoteCharacters) : QString();
        return QStringLiteral("Text · “") + quoted + QStringLiteral("”");
    }
    if (target == u"swatch")
        return QStringLiteral("Palette swatch");
    if (target == u"image")
        return region.isPoint() ? QStringLiteral("Image point") : QStringLiteral("Image region");
    if (target == u"part") {
        if (!part)
            return QStringLiteral("Card part");
        // Works on a copy, so the stored part keeps its dots: "header.title" reads "Header Title".
        return capitalisedWords(QString(*part).replace(QLatin1Char('.'), QLatin1Char(' ')));
    }
    // Reached by "surface", and by "video" when it has no usable time.
    return region.isPoint() ? QStringLiteral("Card point") : QStringLiteral("Card region");
}

QJsonObject AnnotationAnchor::toJson() const
{
    QJsonObject object;
    // Known keys in `extra` are skipped, so an entry named "source" there cannot stand in for a
    // `source` that is unset.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (!known().contains(it.key()))
            object.insert(it.key(), it.value());
    }
    object.insert(QStringLiteral("version"), QJsonValue(version));
    object.insert(QStringLiteral("target"), stored::textValue(target));
    object.insert(QStringLiteral("region"), region.toJson());
    if (source)
        object.insert(QStringLiteral("source"), stored::textValue(*source));
    if (part)
        object.insert(QStringLiteral("part"), stored::textValue(*part));
    if (text)
        object.insert(QStringLiteral("text"), text->toJson());
    if (time)
        object.insert(QStringLiteral("time"), jsonNumber(*time));
    if (swatchID)
        object.insert(QStringLiteral("swatchID"), stored::uuidValue(*swatchID));
    return object;
}

AnnotationAnchor AnnotationAnchor::fromJson(const QJsonObject& object)
{
    AnnotationAnchor anchor;
    anchor.version = stored::integer(object, QStringLiteral("version"));
    anchor.target = nfcText(stored::string(object, QStringLiteral("target")));
    anchor.region = AnnotationRegion::fromJson(stored::object(object, QStringLiteral("region")));
    anchor.source = nfcText(stored::optionalString(object, QStringLiteral("source")));
    anchor.part = nfcText(stored::optionalString(object, QStringLiteral("part")));
    if (const auto quote = stored::optionalObject(object, QStringLiteral("text")))
        anchor.text = AnnotationTextQuote::fromJson(*quote);
    anchor.time = stored::optionalNumber(object, QStringLiteral("time"));
    anchor.swatchID = stored::optionalUuid(object, QStringLiteral("swatchID"));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known().contains(it.key()))
            anchor.extra.insert(it.key(), carriedValue(it.value()));
    }
    return anchor;
}

bool operator==(const AnnotationAnchor& a, const AnnotationAnchor& b)
{
    // Only the known texts compare canonically. Time, region and `extra` must match exactly, so
    // carried strings in different normal forms make two anchors differ.
    return a.version == b.version && sameText(a.target, b.target) && a.region == b.region
        && sameText(a.source, b.source) && sameText(a.part, b.part) && a.text == b.text && a.time == b.time
        && a.swatchID == b.swatchID && a.extra == b.extra;
}

} // namespace quorvel
