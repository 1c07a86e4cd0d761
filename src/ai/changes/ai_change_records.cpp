/*
 * Converts the AI journal's records to JSON objects and back. Each toJson() writes the required
 * fields every time and the optional ones only when they are set, and the matching fromJson()
 * reads the same keys through the stored:: helpers and the local records helpers. The local checks
 * throw StoredDecodingError, so a record with a bad value is refused whole instead of coming back
 * half filled. Enums are saved as text picked by position from the lists below, so a list, its
 * enum and both directions have to change together. The few other methods make display text and
 * proposal ids.
 */
#include "ai/changes/ai_change_records.h"

#include "platform/uuid_text.h"
#include "values/stored_decoding_error.h"

#include <QJsonArray>

namespace quorvel {

namespace {

using Kind = StoredDecodingError::Kind;

// The position of the text in `raws` becomes the enum's numeric value, so the list must follow the
// enum's declaration order from 0 without gaps. With kChangeSetStatuses, "kept" is found at index
// 1 and becomes the Status whose value is 1. An unknown text throws; falling back to a default
// would silently give the record another state.
template <typename Enum>
Enum recordsEnum(const QJsonObject& object, const QString& key, const QStringList& raws)
{
    const QString raw = stored::string(object, key);
    const qsizetype index = raws.indexOf(raw);
    if (index < 0)
        throw StoredDecodingError(Kind::DataCorrupted, key + QStringLiteral(": unknown value ") + raw);
    return static_cast<Enum>(index);
}

// Order and duplicates are kept, and an empty list becomes an empty array. AIChangeOp relies on
// that to tell an empty `prepared` from an absent one.
QJsonArray recordsUuidArray(const QList<QUuid>& ids)
{
    QJsonArray array;
    for (const QUuid& id : ids)
        array.append(stored::uuidValue(id));
    return array;
}

QList<QUuid> recordsUuids(const QJsonObject& object, const QString& key)
{
    QList<QUuid> ids;
    const QJsonArray array = stored::array(object, key);
    for (const QJsonValue& value : array) {
        // An entry that is not text becomes an empty optional without being parsed, so it and a
        // malformed UUID end in the same check. One bad entry refuses the whole list, since
        // dropping it would lose a board or element unnoticed.
        const auto id = value.isString() ? parseUuid(value.toString()) : std::nullopt;
        if (!id)
            throw StoredDecodingError(Kind::DataCorrupted, key + QStringLiteral(": not a UUID"));
        ids.append(*id);
    }
    return ids;
}

QStringList recordsStrings(const QJsonObject& object, const QString& key)
{
    QStringList texts;
    for (const QJsonValue& value : stored::array(object, key)) {
        // A wrong JSON type is reported as a type mismatch. Any text is accepted, so unlike
        // recordsUuids() there is no corrupted-data case.
        if (!value.isString())
            throw StoredDecodingError(Kind::TypeMismatch, key + QStringLiteral(": not a text"));
        texts.append(value.toString());
    }
    return texts;
}

QByteArray recordsData(const QJsonObject& object, const QString& key)
{
    // Without the abort option Qt skips invalid characters and returns whatever the rest decodes
    // to, so damaged data would pass as different bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stored::string(object, key).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw StoredDecodingError(Kind::DataCorrupted, key + QStringLiteral(": not Base64"));
    return *decoded;
}

QJsonArray recordsElements(const QList<StoredElement>& elements)
{
    QJsonArray array;
    for (const StoredElement& element : elements)
        array.append(element.toJson());
    return array;
}

QList<StoredElement> recordsStoredElements(const QJsonObject& object, const QString& key)
{
    QList<StoredElement> elements;
    // Each value is handed on as it is, whatever its JSON type; judging it is left to
    // StoredElement::fromJson(). Order is kept.
    for (const QJsonValue& value : stored::array(object, key))
        elements.append(StoredElement::fromJson(value));
    return elements;
}

// Indexed by AIChangeSet::Status. The text is what gets saved, not the number: renaming an entry
// makes records already saved under the old text fail to load, and an enum value without an entry
// would index past the end in toString().
const QStringList kChangeSetStatuses{QStringLiteral("open"), QStringLiteral("kept"), QStringLiteral("reverted"),
                                     QStringLiteral("partiallyReverted"), QStringLiteral("reverting")};
// Indexed by AIProposal::State under the same rule: toString() goes from position to text and
// recordsEnum() from text to position.
const QStringList kProposalStates{QStringLiteral("pending"),  QStringLiteral("approved"), QStringLiteral("declined"),
                                  QStringLiteral("expired"),  QStringLiteral("conflict"), QStringLiteral("executed"),
                                  QStringLiteral("failed")};
// Indexed by AISuggestion::State, directly in its toJson().
const QStringList kSuggestionStates{QStringLiteral("open"), QStringLiteral("accepted"), QStringLiteral("dismissed")};

} // namespace

// ---- AIChangeSet ----

QString AIChangeSet::countSummary() const
{
    // Fixes the order in which the counts are shown. A key that is not listed here is still saved
    // and loaded but does not appear in the summary, so a new kind of count needs an entry. For
    // example, added 3, removed 0 and boards 1 give "3 added · 1 new board".
    static const QStringList order{QStringLiteral("added"),    QStringLiteral("arranged"), QStringLiteral("labelled"),
                                   QStringLiteral("annotated"), QStringLiteral("filed"),    QStringLiteral("removed"),
                                   QStringLiteral("updated"),  QStringLiteral("suggested"), QStringLiteral("boards")};
    QStringList pieces;
    for (const QString& key : order) {
        // A missing key reads as 0 and is left out like a zero count, so a set without counts
        // gives an empty text.
        const qint64 count = counts.value(key, 0);
        if (count > 0)
            pieces.append(QString::number(count) + u' '
                + (key == u"boards" ? (count == 1 ? QStringLiteral("new board") : QStringLiteral("new boards")) : key));
    }
    return pieces.join(QStringLiteral(" \u00B7 "));
}

// This text is the saved form as well, so changing it changes the stored format.
QString AIChangeSet::toString(Status status)
{
    return kChangeSetStatuses.at(static_cast<int>(status));
}

QJsonObject AIChangeSet::toJson() const
{
    // The counts get an object of their own because their keys are open-ended; placed beside the
    // other fields, one could overwrite a field of the same name.
    QJsonObject countsObject;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        countsObject.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("id"), stored::uuidValue(id)},
                       {QStringLiteral("client"), client},
                       {QStringLiteral("owner"), owner},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("createdAt"), stored::dateValue(createdAt)},
                       {QStringLiteral("updatedAt"), stored::dateValue(updatedAt)},
                       {QStringLiteral("status"), toString(status)},
                       {QStringLiteral("boardIDs"), recordsUuidArray(boardIDs)},
                       {QStringLiteral("counts"), countsObject},
                       {QStringLiteral("skippedOnUndo"), QJsonArray::fromStringList(skippedOnUndo)}};
}

AIChangeSet AIChangeSet::fromJson(const QJsonObject& object)
{
    // Filled as a local value, so when a field throws, the caller receives nothing of the
    // half-read set.
    AIChangeSet set;
    set.id = stored::uuid(object, QStringLiteral("id"));
    set.client = stored::string(object, QStringLiteral("client"));
    set.owner = stored::string(object, QStringLiteral("owner"));
    set.title = stored::string(object, QStringLiteral("title"));
    set.createdAt = stored::date(object, QStringLiteral("createdAt"));
    set.updatedAt = stored::date(object, QStringLiteral("updatedAt"));
    set.status = recordsEnum<Status>(object, QStringLiteral("status"), kChangeSetStatuses);
    set.boardIDs = recordsUuids(object, QStringLiteral("boardIDs"));
    const QJsonObject countsObject = stored::object(object, QStringLiteral("counts"));
    // Takes every key found, known or not, so a count that countSummary() does not show survives
    // loading and saving again.
    for (auto it = countsObject.begin(); it != countsObject.end(); ++it)
        set.counts.insert(it.key(), stored::integer(countsObject, it.key()));
    set.skippedOnUndo = recordsStrings(object, QStringLiteral("skippedOnUndo"));
    return set;
}

// ---- AITransferRecord and AIChangeOp ----

QJsonObject AITransferRecord::toJson() const
{
    return QJsonObject{{QStringLiteral("transfer"), transfer.toJson()},
                       {QStringLiteral("inboxID"), stored::uuidValue(inboxID)},
                       {QStringLiteral("destinationID"), stored::uuidValue(destinationID)}};
}

AITransferRecord AITransferRecord::fromJson(const QJsonObject& object)
{
    // The values are matched to the members by position. The last two are both UUIDs, so swapping
    // them would still compile and would exchange the inbox and the destination.
    return AITransferRecord{ReferenceTransfer::fromJson(stored::object(object, QStringLiteral("transfer"))),
                            stored::uuid(object, QStringLiteral("inboxID")),
                            stored::uuid(object, QStringLiteral("destinationID"))};
}

QJsonObject AIChangeOp::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), stored::uuidValue(id)},
                       {QStringLiteral("changesetID"), stored::uuidValue(changesetID)},
                       {QStringLiteral("tool"), tool},
                       {QStringLiteral("boardID"), stored::uuidValue(boardID)},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("before"), recordsElements(before)},
                       {QStringLiteral("after"), recordsElements(after)},
                       {QStringLiteral("createdBoard"), createdBoard},
                       {QStringLiteral("createdAt"), stored::dateValue(createdAt)},
                       {QStringLiteral("reverted"), reverted}};
    // Left out altogether when unset, which fromJson() reads back as no transfer.
    if (transfer)
        object.insert(QStringLiteral("transfer"), transfer->toJson());
    // Written even when the list is empty, because a set but empty list differs from none.
    if (prepared)
        object.insert(QStringLiteral("prepared"), recordsUuidArray(*prepared));
    return object;
}

AIChangeOp AIChangeOp::fromJson(const QJsonObject& object)
{
    AIChangeOp op;
    op.id = stored::uuid(object, QStringLiteral("id"));
    op.changesetID = stored::uuid(object, QStringLiteral("changesetID"));
    op.tool = stored::string(object, QStringLiteral("tool"));
    op.boardID = stored::uuid(object, QStringLiteral("boardID"));
    op.summary = stored::string(object, QStringLiteral("summary"));
    op.before = recordsStoredElements(object, QStringLiteral("before"));
    op.after = recordsStoredElements(object, QStringLiteral("after"));
    // Only absence leaves the transfer unset; one that is present has to decode as a full
    // AITransferRecord.
    if (const auto transfer = stored::optionalObject(object, QStringLiteral("transfer")))
        op.transfer = AITransferRecord::fromJson(*transfer);
    op.createdBoard = stored::boolean(object, QStringLiteral("createdBoard"));
    op.createdAt = stored::date(object, QStringLiteral("createdAt"));
    op.reverted = stored::boolean(object, QStringLiteral("reverted"));
    // The optional read serves only as a test for presence. recordsUuids() then reads the array
    // again and checks each entry, so an empty array gives a set but empty list.
    if (stored::optionalArray(object, QStringLiteral("prepared")))
        op.prepared = recordsUuids(object, QStringLiteral("prepared"));
    return op;
}

// ---- AIProposal ----

QString AIProposal::makeID()
{
    // The Id128 form is 32 hexadecimal digits without braces or dashes. The first 20 are kept, so
    // an id has 24 characters and carries 80 of the UUID's 128 bits.
    return QStringLiteral("prp_") + makeUuid().toString(QUuid::Id128).left(20).toLower();
}

QString AIProposal::toString(State state)
{
    // The list has to cover every state, as at() does not allow an index past its end.
    return kProposalStates.at(static_cast<int>(state));
}

QJsonObject AIProposal::toJson() const
{
    // Nested for the same reason as a change set's counts: the keys are data and must not meet the
    // field names.
    QJsonObject fingerprintObject;
    for (auto it = fingerprints.begin(); it != fingerprints.end(); ++it)
        fingerprintObject.insert(it.key(), it.value());
    // `arguments` are raw bytes, which JSON text cannot hold in general, so they are saved as
    // Base64. recordsData() restores them byte for byte.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("owner"), owner},
                       {QStringLiteral("client"), client},
                       {QStringLiteral("tool"), tool},
                       {QStringLiteral("arguments"), QString::fromLatin1(arguments.toBase64())},
                       {QStringLiteral("payloadHash"), payloadHash},
                       {QStringLiteral("fingerprints"), fingerprintObject},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("detail"), QJsonArray::fromStringList(detail)},
                       {QStringLiteral("destructive"), destructive},
                       {QStringLiteral("inAppOnly"), inAppOnly},
                       {QStringLiteral("boardIDs"), recordsUuidArray(boardIDs)},
                       {QStringLiteral("createdAt"), stored::dateValue(createdAt)},
                       {QStringLiteral("expiresAt"), stored::dateValue(expiresAt)},
                       {QStringLiteral("state"), toString(state)}};
    // The three fields from here on are written only when set. A missing key stands for "none", so
    // fromJson() needs no special value for it.
    if (changesetID)
        object.insert(QStringLiteral("changesetID"), stored::uuidValue(*changesetID));
    if (result)
        object.insert(QStringLiteral("result"), QString::fromLatin1(result->toBase64()));
    if (reason)
        object.insert(QStringLiteral("reason"), *reason);
    return object;
}

AIProposal AIProposal::fromJson(const QJsonObject& object)
{
    AIProposal proposal;
    proposal.id = stored::string(object, QStringLiteral("id"));
    proposal.changesetID = stored::optionalUuid(object, QStringLiteral("changesetID"));
    proposal.owner = stored::string(object, QStringLiteral("owner"));
    proposal.client = stored::string(object, QStringLiteral("client"));
    proposal.tool = stored::string(object, QStringLiteral("tool"));
    // The reverse of the Base64 step in toJson(); text that does not decode refuses the whole
    // proposal.
    proposal.arguments = recordsData(object, QStringLiteral("arguments"));
    proposal.payloadHash = stored::string(object, QStringLiteral("payloadHash"));
    const QJsonObject fingerprintObject = stored::object(object, QStringLiteral("fingerprints"));
    // Any key is accepted, but its value is read as text.
    for (auto it = fingerprintObject.begin(); it != fingerprintObject.end(); ++it)
        proposal.fingerprints.insert(it.key(), stored::string(fingerprintObject, it.key()));
    proposal.summary = stored::string(object, QStringLiteral("summary"));
    proposal.detail = recordsStrings(object, QStringLiteral("detail"));
    proposal.destructive = stored::boolean(object, QStringLiteral("destructive"));
    proposal.inAppOnly = stored::boolean(object, QStringLiteral("inAppOnly"));
    proposal.boardIDs = recordsUuids(object, QStringLiteral("boardIDs"));
    proposal.createdAt = stored::date(object, QStringLiteral("createdAt"));
    proposal.expiresAt = stored::date(object, QStringLiteral("expiresAt"));
    // The state is taken as saved, without looking at expiresAt. A pending proposal whose time has
    // passed therefore loads as pending, and AIChangeCenter::reload() is what turns it into an
    // expired one.
    proposal.state = recordsEnum<State>(object, QStringLiteral("state"), kProposalStates);
    // The optional read only tells whether there is a result. Its value is still Base64 text, so
    // recordsData() does the decoding.
    if (stored::optionalString(object, QStringLiteral("result")))
        proposal.result = recordsData(object, QStringLiteral("result"));
    proposal.reason = stored::optionalString(object, QStringLiteral("reason"));
    return proposal;
}

// ---- AISuggestion ----

QString AISuggestion::destinationText() const
{
    // A new board's title wins over `boardTitle` when both are there. With new title Trips and
    // section Hotels the text is "New board “Trips” / Hotels"; with only the board title Home and
    // the same section it is "Home / Hotels".
    QString text = newBoardTitle ? QStringLiteral("New board \u201C") + *newBoardTitle + QStringLiteral("\u201D") : boardTitle;
    if (section)
        text += QStringLiteral(" / ") + *section;
    return text;
}

QJsonObject AISuggestion::toJson() const
{
    // `boardTitle` is written even when the suggestion names a new board, since fromJson() reads
    // it as a required field.
    QJsonObject object{{QStringLiteral("elementID"), stored::uuidValue(elementID)},
                       {QStringLiteral("inboxID"), stored::uuidValue(inboxID)},
                       {QStringLiteral("boardTitle"), boardTitle},
                       {QStringLiteral("labels"), QJsonArray::fromStringList(labels)},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("client"), client},
                       {QStringLiteral("state"), kSuggestionStates.at(static_cast<int>(state))},
                       {QStringLiteral("createdAt"), stored::dateValue(createdAt)}};
    // The four fields from here on are independent of each other, and each is left out when unset.
    if (boardID)
        object.insert(QStringLiteral("boardID"), stored::uuidValue(*boardID));
    if (newBoardTitle)
        object.insert(QStringLiteral("newBoardTitle"), *newBoardTitle);
    if (section)
        object.insert(QStringLiteral("section"), *section);
    if (changesetID)
        object.insert(QStringLiteral("changesetID"), stored::uuidValue(*changesetID));
    return object;
}

AISuggestion AISuggestion::fromJson(const QJsonObject& object)
{
    AISuggestion suggestion;
    suggestion.elementID = stored::uuid(object, QStringLiteral("elementID"));
    suggestion.inboxID = stored::uuid(object, QStringLiteral("inboxID"));
    // `boardID` and `newBoardTitle` are read separately, and nothing here demands one or rules out
    // both, so code using a suggestion has to check which it has.
    suggestion.boardID = stored::optionalUuid(object, QStringLiteral("boardID"));
    suggestion.boardTitle = stored::string(object, QStringLiteral("boardTitle"));
    suggestion.newBoardTitle = stored::optionalString(object, QStringLiteral("newBoardTitle"));
    suggestion.section = stored::optionalString(object, QStringLiteral("section"));
    suggestion.labels = recordsStrings(object, QStringLiteral("labels"));
    suggestion.reason = stored::string(object, QStringLiteral("reason"));
    suggestion.client = stored::string(object, QStringLiteral("client"));
    suggestion.changesetID = stored::optionalUuid(object, QStringLiteral("changesetID"));
    suggestion.state = recordsEnum<State>(object, QStringLiteral("state"), kSuggestionStates);
    suggestion.createdAt = stored::date(object, QStringLiteral("createdAt"));
    return suggestion;
}

// ---- AIDraftBoard ----

QJsonObject AIDraftBoard::toJson() const
{
    // `kept` is saved in both states: a board the user has edited keeps its record with the flag
    // set, and AIChangeCenter leaves it out of the drafts by that flag.
    QJsonObject object{{QStringLiteral("boardID"), stored::uuidValue(boardID)},
                       {QStringLiteral("client"), client},
                       {QStringLiteral("kept"), kept}};
    if (changesetID)
        object.insert(QStringLiteral("changesetID"), stored::uuidValue(*changesetID));
    return object;
}

AIDraftBoard AIDraftBoard::fromJson(const QJsonObject& object)
{
    // The values follow the order of the struct's members, not the order of the keys in toJson(),
    // so moving a member means moving its line here.
    return AIDraftBoard{stored::uuid(object, QStringLiteral("boardID")),
                        stored::optionalUuid(object, QStringLiteral("changesetID")),
                        stored::string(object, QStringLiteral("client")),
                        stored::boolean(object, QStringLiteral("kept"))};
}

} // namespace quorvel
