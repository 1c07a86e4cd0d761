/*
 * Measures, identifies and converts one typography record. withinLimits() checks UTF-8 sizes and
 * the number of sources, id() hashes the members that tell records apart, and toJson() and
 * fromJson() carry every member both ways. fromJson() does not apply the limits, so a caller that
 * needs them has to ask withinLimits() afterwards.
 */
#include "colour/output/typography_observation.h"

#include "platform/sha256.h"

#include "platform/stored_json.h"

#include <QJsonArray>

namespace quorvel {

namespace {

bool utf8Within(const QString& text, qsizetype limit)
{
    // One UTF-16 unit becomes at most three UTF-8 bytes, so with a limit of 1024 a text of 341
    // units (1023 bytes at most) passes without being encoded. At 342 units the real size decides.
    if (text.size() * 3 <= limit)
        return true;
    return text.toUtf8().size() <= limit;
}

} // namespace

QString TypographyObservation::id() const
{
    Sha256 hash;
    hash.addData(family.toUtf8());
    hash.addData(selector.toUtf8());
    hash.addData(stylesheet.toUtf8());
    // The sources are hashed in list order, so the same ones in another order give another id.
    for (const QString& source : sources)
        hash.addData(source.toUtf8());
    return hash.hexResult();
}

bool TypographyObservation::withinLimits() const
{
    // The count is checked before the loop, which therefore measures no more than kMaxSources
    // entries.
    if (!utf8Within(family, kMaxFamilyBytes) || !utf8Within(selector, kMaxSelectorBytes)
        || !utf8Within(stylesheet, kMaxStylesheetBytes) || sources.size() > kMaxSources)
        return false;
    for (const QString& source : sources) {
        if (!utf8Within(source, kMaxSourceBytes))
            return false;
    }
    return true;
}

QJsonObject TypographyObservation::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("family"), family);
    object.insert(QStringLiteral("selector"), selector);
    object.insert(QStringLiteral("stylesheet"), stylesheet);
    object.insert(QStringLiteral("sources"), QJsonArray::fromStringList(sources));
    object.insert(QStringLiteral("weight"), weight);
    object.insert(QStringLiteral("style"), style);
    object.insert(QStringLiteral("evidenceLevel"), evidenceLevel);
    object.insert(QStringLiteral("sourceHash"), sourceHash);
    // An unset flag leaves its key out, which keeps "not known" apart from false when the record
    // is read back.
    if (unresolvedExpression)
        object.insert(QStringLiteral("unresolvedExpression"), *unresolvedExpression);
    return object;
}

TypographyObservation TypographyObservation::fromJson(const QJsonObject& object)
{
    TypographyObservation observation;
    observation.family = requireString(object, QStringLiteral("family"));
    observation.selector = requireString(object, QStringLiteral("selector"));
    observation.stylesheet = requireString(object, QStringLiteral("stylesheet"));
    for (const QJsonValue& source : requireArray(object, QStringLiteral("sources"))) {
        // toString() gives an empty string for any other JSON type, so without this test a number
        // would slip in as an empty source.
        if (!source.isString())
            throw JsonDecodingError("Member \"sources\" holds a value that is not a string.");
        observation.sources.append(source.toString());
    }
    observation.weight = requireString(object, QStringLiteral("weight"));
    observation.style = requireString(object, QStringLiteral("style"));
    observation.evidenceLevel = requireString(object, QStringLiteral("evidenceLevel"));
    observation.sourceHash = requireString(object, QStringLiteral("sourceHash"));
    if (hasMember(object, QStringLiteral("unresolvedExpression")))
        observation.unresolvedExpression = requireBool(object, QStringLiteral("unresolvedExpression"));
    return observation;
}

} // namespace quorvel
