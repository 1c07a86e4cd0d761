/*
 * Turns the journal entry of a transfer into JSON bytes and back. encoded() passes the object from
 * toJson() to the stored-JSON encoder; decode() passes the parsed object to fromJson(), which
 * throws on an unknown state or a hash that is not text. The two directions name their keys
 * separately, so a key changed in one must change in the other, and entries already saved keep the
 * old one.
 */
#include "store/reference_transfer.h"

#include "values/stored_decoding_error.h"
#include "platform/dates.h"
#include "platform/stored_json.h"

#include <QJsonArray>

#include <algorithm>

namespace quorvel {

namespace {

// A QSet has no fixed order, and it can differ between runs; sorting makes equal sets encode to
// equal bytes.
QStringList sortedHashes(const QSet<QString>& hashes)
{
    QStringList list(hashes.cbegin(), hashes.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QJsonArray elementArray(const QList<StoredElement>& elements)
{
    QJsonArray array;
    for (const StoredElement& element : elements)
        array.append(element.toJson());
    return array;
}

QList<StoredElement> elementList(const QJsonObject& object, const QString& key)
{
    QList<StoredElement> elements;
    for (const QJsonValue& value : stored::array(object, key))
        elements.append(StoredElement::fromJson(value));
    return elements;
}

} // namespace

// These texts are what a saved entry holds, so changing one makes older entries unreadable:
// stateFromString finds a state only by comparing against them.
QString ReferenceTransfer::toString(State state)
{
    switch (state) {
    case State::Prepared: return QStringLiteral("prepared");
    case State::Completed: return QStringLiteral("completed");
    case State::UndoPrepared: return QStringLiteral("undoPrepared");
    case State::Undone: return QStringLiteral("undone");
    case State::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<ReferenceTransfer::State> ReferenceTransfer::stateFromString(const QString& text)
{
    // The match is exact, so "Prepared" finds nothing while "undoPrepared" matches on the third
    // try. A new state must join this list too, or its saved text would be refused on reading.
    for (State state : {State::Prepared, State::Completed, State::UndoPrepared, State::Undone, State::Cancelled}) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

QJsonObject ReferenceTransfer::toJson() const
{
    QJsonArray metadataArray;
    for (const TransferMetadata& item : metadata)
        metadataArray.append(item.toJson());
    QJsonObject object;
    object.insert(QStringLiteral("assetHashes"), QJsonArray::fromStringList(sortedHashes(assetHashes)));
    object.insert(QStringLiteral("copy"), copy);
    object.insert(QStringLiteral("createdAt"), stored::dateValue(createdAt));
    object.insert(QStringLiteral("destinationID"), stored::uuidValue(destinationID));
    object.insert(QStringLiteral("id"), stored::uuidValue(id));
    object.insert(QStringLiteral("inserted"), elementArray(inserted));
    object.insert(QStringLiteral("metadata"), metadataArray);
    object.insert(QStringLiteral("originals"), elementArray(originals));
    object.insert(QStringLiteral("state"), toString(state));
    return object;
}

QByteArray ReferenceTransfer::encoded() const
{
    return encodeStoredJson(toJson());
}

ReferenceTransfer ReferenceTransfer::fromJson(const QJsonObject& object)
{
    ReferenceTransfer transfer;
    transfer.id = stored::uuid(object, QStringLiteral("id"));
    transfer.destinationID = stored::uuid(object, QStringLiteral("destinationID"));
    transfer.copy = stored::boolean(object, QStringLiteral("copy"));
    const QString stateText = stored::string(object, QStringLiteral("state"));
    const std::optional<State> state = stateFromString(stateText);
    // Refused rather than left at the default: Prepared would make isPending() true for an entry
    // whose real state is unknown.
    if (!state)
        throw StoredDecodingError(StoredDecodingError::Kind::DataCorrupted, QStringLiteral("unknown transfer state \"%1\"").arg(stateText));
    transfer.state = *state;
    transfer.originals = elementList(object, QStringLiteral("originals"));
    transfer.inserted = elementList(object, QStringLiteral("inserted"));
    for (const QJsonValue& value : stored::array(object, QStringLiteral("metadata")))
        transfer.metadata.append(TransferMetadata::fromJson(value));
    for (const QJsonValue& value : stored::array(object, QStringLiteral("assetHashes"))) {
        // toString() on a value that is not text gives an empty string, which would enter the set
        // as if it were a hash.
        if (!value.isString())
            throw StoredDecodingError(StoredDecodingError::Kind::TypeMismatch, QStringLiteral("an asset hash is not text"));
        transfer.assetHashes.insert(value.toString());
    }
    transfer.createdAt = stored::date(object, QStringLiteral("createdAt"));
    return transfer;
}

ReferenceTransfer ReferenceTransfer::decode(const QByteArray& bytes)
{
    return fromJson(decodeStoredJsonObject(bytes));
}

} // namespace quorvel
