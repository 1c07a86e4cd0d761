/*
 * Records who made an element, when, and where its material came from, and stores that as JSON. A
 * record starts in madeNow() or fromJson(); adoptedNow() derives a copy with an adoption time and
 * leaves the original alone. fromJson() checks the author name but not the text limits, which
 * valid() applies. Unset optional fields are left out of the JSON, so an unset text and an empty
 * one are written differently.
 */
#include "values/element_provenance.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "platform/dates.h"

namespace quorvel {

namespace {

constexpr qsizetype kMaxTextBytes = 4096;

bool withinBound(const std::optional<QString>& text)
{
    // Unset text passes. The limit is in UTF-8 bytes and inclusive: 4096 passes, 4097 does not.
    return !text || utf8Length(*text) <= kMaxTextBytes;
}

void insertText(QJsonObject& object, const QString& key, const std::optional<QString>& text)
{
    if (text)
        object.insert(key, stored::textValue(*text));
}

} // namespace

ElementProvenance ElementProvenance::madeNow(Author author)
{
    ElementProvenance provenance;
    provenance.author = author;
    provenance.createdAt = currentDateWholeSeconds();
    return provenance;
}

ElementProvenance ElementProvenance::adoptedNow() const
{
    // Author and createdAt carry over, so an element made by the AI still says so after adoption.
    // Adopting again replaces the earlier adoption time.
    ElementProvenance copy = *this;
    copy.adoptedAt = currentDateWholeSeconds();
    return copy;
}

QString ElementProvenance::toString(Author author)
{
    return author == Author::AI ? QStringLiteral("ai") : QStringLiteral("user");
}

std::optional<ElementProvenance::Author> ElementProvenance::authorFromString(const QString& text)
{
    // The match is exact, case included: "AI" gives no value, and fromJson() then throws.
    if (text == u"user")
        return Author::User;
    if (text == u"ai")
        return Author::AI;
    return std::nullopt;
}

bool ElementProvenance::valid() const
{
    // A default-constructed QDateTime is invalid, so a record filled in by hand fails here until
    // createdAt is set.
    return withinBound(client) && withinBound(fetchedFrom) && withinBound(assetURL) && withinBound(attribution)
        && withinBound(section) && createdAt.isValid();
}

QJsonObject ElementProvenance::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("author"), toString(author));
    insertText(object, QStringLiteral("client"), client);
    if (changesetID)
        object.insert(QStringLiteral("changesetID"), stored::uuidValue(*changesetID));
    object.insert(QStringLiteral("createdAt"), stored::dateValue(createdAt));
    if (adoptedAt)
        object.insert(QStringLiteral("adoptedAt"), stored::dateValue(*adoptedAt));
    insertText(object, QStringLiteral("fetchedFrom"), fetchedFrom);
    insertText(object, QStringLiteral("assetURL"), assetURL);
    insertText(object, QStringLiteral("attribution"), attribution);
    insertText(object, QStringLiteral("section"), section);
    return object;
}

ElementProvenance ElementProvenance::fromJson(const QJsonObject& object)
{
    ElementProvenance provenance;
    const QString author = stored::string(object, QStringLiteral("author"));
    const std::optional<Author> parsed = authorFromString(author);
    // An unknown author ends the load. Keeping the default instead would credit the user with an
    // element of unknown origin.
    if (!parsed)
        throw StoredDecodingError(StoredDecodingError::Kind::DataCorrupted,
                                  QStringLiteral("\"author\": Cannot initialize Author from invalid String value ") + author);
    provenance.author = *parsed;
    provenance.client = nfcText(stored::optionalString(object, QStringLiteral("client")));
    provenance.changesetID = stored::optionalUuid(object, QStringLiteral("changesetID"));
    provenance.createdAt = stored::date(object, QStringLiteral("createdAt"));
    provenance.adoptedAt = stored::optionalDate(object, QStringLiteral("adoptedAt"));
    provenance.fetchedFrom = nfcText(stored::optionalString(object, QStringLiteral("fetchedFrom")));
    provenance.assetURL = nfcText(stored::optionalString(object, QStringLiteral("assetURL")));
    provenance.attribution = nfcText(stored::optionalString(object, QStringLiteral("attribution")));
    provenance.section = nfcText(stored::optionalString(object, QStringLiteral("section")));
    return provenance;
}

bool operator==(const ElementProvenance& a, const ElementProvenance& b)
{
    // QDateTime compares moments, so the same instant given in two time zones is equal.
    return a.author == b.author && sameText(a.client, b.client) && a.changesetID == b.changesetID
        && a.createdAt == b.createdAt && a.adoptedAt == b.adoptedAt && sameText(a.fetchedFrom, b.fetchedFrom)
        && sameText(a.assetURL, b.assetURL) && sameText(a.attribution, b.attribution) && sameText(a.section, b.section);
}

} // namespace quorvel
