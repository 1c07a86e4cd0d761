/*
 * Checks the stored form of a reference transfer and the texts of inbox errors. Two builders make
 * a filled record; the tests encode it to JSON, look at its raw members, decode it and compare, or
 * damage one member and expect decoding to throw. Key names, state names and messages are written
 * out literally, so a change to one of them shows up here. Each test builds its own records, and
 * none depends on another having run.
 */
#include "store/inbox_error.h"
#include "store/reference_transfer.h"
#include "platform/dates.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

StoredElement note(const QString& text)
{
    StoredElement element;
    element.id = QUuid::createUuid();
    element.width = 200;
    element.height = 120;
    element.kind.payload = StoredElement::StoredKind::Note{text};
    // A stamp without a fraction of a second keeps the whole-element comparisons after decoding
    // free of rounding.
    element.capture = InboxCapture{QDateTime::fromSecsSinceEpoch(1741944413, Qt::UTC), QUuid::createUuid(), 2};
    return element;
}

ReferenceTransfer sample(bool copy)
{
    ReferenceTransfer transfer;
    transfer.id = QUuid::createUuid();
    transfer.destinationID = QUuid::createUuid();
    transfer.copy = copy;
    transfer.state = ReferenceTransfer::State::UndoPrepared;
    transfer.originals = {note(QStringLiteral("a"))};
    transfer.inserted = {note(QStringLiteral("a"))};
    TransferMetadata item;
    item.source.id = QStringLiteral("note:abc");
    item.source.kind = MetadataKind::Note;
    item.processor = QStringLiteral("note.text");
    item.signature = QStringLiteral("0123");
    item.configuration = QStringLiteral("default");
    item.output.extractedAt = QDateTime::fromMSecsSinceEpoch(1741944413250, Qt::UTC);
    transfer.metadata = {item};
    transfer.assetHashes = {QString(64, u'a')};
    // The .999 tells cutting from rounding: the expected text ends in 53 seconds, where rounding
    // to the nearest would give 54. The 250 ms of extractedAt could not show that difference.
    transfer.createdAt = QDateTime::fromMSecsSinceEpoch(1741944413999, Qt::UTC);
    return transfer;
}

TEST(ReferenceTransferRecord, RoundTripsExceptFractionsOfASecond)
{
    const ReferenceTransfer transfer = sample(false);
    const QJsonObject json = QJsonDocument::fromJson(transfer.encoded()).object();
    EXPECT_EQ(json.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-14T09:26:53Z"));
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), uuidText(transfer.id));
    EXPECT_EQ(json.value(QStringLiteral("state")).toString(), QStringLiteral("undoPrepared"));
    EXPECT_EQ(json.value(QStringLiteral("metadata")).toArray().first().toObject().value(QStringLiteral("output")).toObject()
                  .value(QStringLiteral("extractedAt")).toString(),
              QStringLiteral("2025-03-14T09:26:53Z"));

    const ReferenceTransfer back = ReferenceTransfer::decode(transfer.encoded());
    EXPECT_EQ(back.id, transfer.id);
    EXPECT_EQ(back.destinationID, transfer.destinationID);
    EXPECT_EQ(back.state, transfer.state);
    EXPECT_EQ(back.originals, transfer.originals);
    EXPECT_EQ(back.inserted, transfer.inserted);
    EXPECT_EQ(back.assetHashes, transfer.assetHashes);
    // The stored form drops fractions, so the expected time is cut to whole seconds first; the
    // original would be 999 ms later.
    EXPECT_EQ(back.createdAt, wholeSeconds(transfer.createdAt));
    ASSERT_EQ(back.metadata.size(), 1);
    EXPECT_EQ(back.metadata.first().output.extractedAt, wholeSeconds(transfer.metadata.first().output.extractedAt));
    // Only the first encoding loses anything. Once the fractions are gone, decoding and encoding
    // again must give the same bytes.
    EXPECT_EQ(back.encoded(), ReferenceTransfer::decode(back.encoded()).encoded());
}

TEST(ReferenceTransferRecord, CopyAndMoveShareTheirKeys)
{
    const QJsonObject copy = sample(true).toJson();
    const QJsonObject move = sample(false).toJson();
    // The two samples have different random ids, so their keys are compared and not their values.
    // QJsonObject returns keys sorted, which is why the expected list is alphabetical and says
    // nothing about the order of writing.
    EXPECT_EQ(copy.keys(), move.keys());
    EXPECT_EQ(copy.keys(), (QStringList{"assetHashes", "copy", "createdAt", "destinationID", "id", "inserted", "metadata", "originals", "state"}));
    ReferenceTransfer plain = sample(true);
    plain.metadata.clear();
    plain.assetHashes.clear();
    EXPECT_TRUE(plain.toJson().value(QStringLiteral("assetHashes")).toArray().isEmpty());
    EXPECT_TRUE(plain.toJson().value(QStringLiteral("metadata")).toArray().isEmpty());
}

TEST(ReferenceTransferRecord, UnreadableEntriesFailAsAWhole)
{
    const QJsonObject good = sample(false).toJson();
    // Changes one member in a copy of the good entry and encodes the result, so each check below
    // fails for that one reason and good stays intact for the next.
    const auto damaged = [&](auto change) {
        QJsonObject entry = good;
        change(entry);
        return encodeStoredJson(entry);
    };
    // A missing list is an error and is not read as an empty one. An unknown state, a number in
    // place of a date and an id that is no UUID are refused in the same way, with no partly filled
    // record returned.
    EXPECT_THROW(ReferenceTransfer::decode(damaged([](QJsonObject& e) { e.remove(QStringLiteral("metadata")); })), JsonDecodingError);
    EXPECT_THROW(ReferenceTransfer::decode(damaged([](QJsonObject& e) { e[QStringLiteral("state")] = QStringLiteral("lost"); })), JsonDecodingError);
    EXPECT_THROW(ReferenceTransfer::decode(damaged([](QJsonObject& e) { e[QStringLiteral("createdAt")] = 3.5; })), JsonDecodingError);
    EXPECT_THROW(ReferenceTransfer::decode(damaged([](QJsonObject& e) { e[QStringLiteral("id")] = QStringLiteral("x"); })), JsonDecodingError);
    // Unknown members are tolerated, so a record that carries an additional key can still be read.
    EXPECT_NO_THROW(ReferenceTransfer::decode(damaged([](QJsonObject& e) { e[QStringLiteral("extra")] = 1; })));
}

TEST(ReferenceTransferRecord, StatesAndPendingness)
{
    using State = ReferenceTransfer::State;
    // The loop checks only the states listed here, so a new state needs a row of its own. The two
    // prepared states are the pending ones; the other three are final in that sense.
    const struct {
        State state;
        const char* raw;
        bool pending;
    } cases[] = {{State::Prepared, "prepared", true}, {State::Completed, "completed", false},
                 {State::UndoPrepared, "undoPrepared", true}, {State::Undone, "undone", false},
                 {State::Cancelled, "cancelled", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReferenceTransfer::toString(c.state), QLatin1String(c.raw));
        // The parsed result may be empty, and an empty one compares unequal to a state, so an
        // unrecognized name fails here without a separate check.
        EXPECT_EQ(ReferenceTransfer::stateFromString(QLatin1String(c.raw)), c.state);
        EXPECT_EQ(ReferenceTransfer::isPending(c.state), c.pending);
    }
    // Names are matched by exact case: "prepared" is a state and "Prepared" is none.
    EXPECT_FALSE(ReferenceTransfer::stateFromString(QStringLiteral("Prepared")));
}

TEST(InboxErrorMessages, EachCaseHasItsText)
{
    using Case = InboxError::Case;
    // The messages are compared whole, punctuation included, so rewording one means changing it
    // here as well.
    EXPECT_EQ(InboxError::message(Case::Unavailable), QStringLiteral("The Waiting Room is unavailable. Restore its package or try reopening Quorvel."));
    EXPECT_EQ(InboxError::message(Case::Busy), QStringLiteral("A reference operation is still running. Try again when it finishes."));
    EXPECT_EQ(InboxError::message(Case::Empty), QStringLiteral("There is no supported content to save."));
    EXPECT_EQ(InboxError::message(Case::Conflict), QStringLiteral("These references changed. Your originals have been kept; review them before trying again."));
    EXPECT_EQ(InboxError::message(Case::MissingDestination), QStringLiteral("The destination board is unavailable. Your originals are still in the Waiting Room."));
    EXPECT_EQ(InboxError::message(Case::OversizedNote), QStringLiteral("Notes must be at most 64 KiB of text."));
}

} // namespace
} // namespace quorvel
