/*
 * Checks element annotations and moves them between memory and JSON. Reading and checking are
 * separate steps: fromJson() throws on a malformed object but does not apply the size limits, so a
 * caller that needs them runs valid() on the result. The list forms build on the single-object
 * ones, and one malformed entry ends listFromJson() with an exception rather than being skipped.
 */
#include "values/element_annotation.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "platform/stored_json.h"

#include <QSet>
#include <cmath>

namespace quorvel {

namespace {

constexpr qsizetype kMaxBodyBytes = 8192;
constexpr qsizetype kMaxAnnotations = 256;

} // namespace

bool ElementAnnotation::valid() const
{
    // The limit counts UTF-8 bytes, not characters: 2731 three-byte characters take 8193 bytes and
    // are refused.
    if (blankText(body) || utf8Length(body) > kMaxBodyBytes)
        return false;
    if (!anchor.valid())
        return false;
    // JSON has no number for NaN or infinity, so such times are refused before they reach
    // toJson().
    return std::isfinite(createdAt) && std::isfinite(updatedAt);
}

bool ElementAnnotation::valid(const QList<ElementAnnotation>& annotations)
{
    if (annotations.size() > kMaxAnnotations)
        return false;
    // Two annotations that are each valid alone still fail as a list when they share an id.
    QSet<QUuid> ids;
    for (const ElementAnnotation& annotation : annotations) {
        if (ids.contains(annotation.id))
            return false;
        ids.insert(annotation.id);
    }
    for (const ElementAnnotation& annotation : annotations) {
        if (!annotation.valid())
            return false;
    }
    return true;
}

QJsonObject ElementAnnotation::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), stored::uuidValue(id));
    object.insert(QStringLiteral("body"), stored::textValue(body));
    object.insert(QStringLiteral("anchor"), anchor.toJson());
    object.insert(QStringLiteral("createdAtReferenceTime"), jsonNumber(createdAt));
    object.insert(QStringLiteral("updatedAtReferenceTime"), jsonNumber(updatedAt));
    // Who wrote it travels with it, so an AI-written note keeps its mark
    // through every commit; readers that predate these keys ignore them.
    if (author)
        object.insert(QStringLiteral("author"), stored::textValue(*author));
    if (client)
        object.insert(QStringLiteral("client"), stored::textValue(*client));
    if (changesetID)
        object.insert(QStringLiteral("changesetID"), stored::uuidValue(*changesetID));
    return object;
}

ElementAnnotation ElementAnnotation::fromJson(const QJsonObject& object)
{
    ElementAnnotation annotation;
    annotation.id = stored::uuid(object, QStringLiteral("id"));
    // Text is brought to NFC on reading, so a letter stored with a separate accent can come back
    // as one code point.
    annotation.body = nfcText(stored::string(object, QStringLiteral("body")));
    annotation.anchor = AnnotationAnchor::fromJson(stored::object(object, QStringLiteral("anchor")));
    annotation.createdAt = stored::number(object, QStringLiteral("createdAtReferenceTime"));
    annotation.updatedAt = stored::number(object, QStringLiteral("updatedAtReferenceTime"));
    annotation.author = nfcText(stored::optionalString(object, QStringLiteral("author")));
    annotation.client = nfcText(stored::optionalString(object, QStringLiteral("client")));
    annotation.changesetID = stored::optionalUuid(object, QStringLiteral("changesetID"));
    return annotation;
}

QJsonArray ElementAnnotation::toJson(const QList<ElementAnnotation>& annotations)
{
    QJsonArray array;
    for (const ElementAnnotation& annotation : annotations)
        array.append(annotation.toJson());
    return array;
}

QList<ElementAnnotation> ElementAnnotation::listFromJson(const QJsonArray& array)
{
    QList<ElementAnnotation> annotations;
    annotations.reserve(array.size());
    for (const QJsonValue& value : array)
        annotations.append(fromJson(stored::asObject(value, QStringLiteral("annotations"))));
    return annotations;
}

bool operator==(const ElementAnnotation& a, const ElementAnnotation& b)
{
    // The times are compared exactly, so an annotation holding a NaN time does not even equal
    // itself.
    return a.id == b.id && sameText(a.body, b.body) && a.anchor == b.anchor && a.createdAt == b.createdAt
        && a.updatedAt == b.updatedAt && sameText(a.author, b.author) && sameText(a.client, b.client)
        && a.changesetID == b.changesetID;
}

} // namespace quorvel
