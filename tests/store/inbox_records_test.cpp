/*
 * Pins down two things callers depend on: the JSON form of a capture stamp, which must read back
 * as an equal value and be refused when damaged, and the exact wording of each inbox error tested.
 * Both are checked on plain values, with no store or board.
 */
#include "values/stored_decoding_error.h"
#include "values/inbox_capture.h"
#include "store/inbox_error.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(InboxCaptureRecord, JsonFormAndEquality)
{
    // A whole second in UTC and lower-case hex letters in the id: the text expected below ends in
    // Z without a fraction, and the id comes out in upper case.
    const InboxCapture stamp{QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC),
                             QUuid(QStringLiteral("0000000e-0000-4000-8000-00000000000f")), 3};
    const QJsonObject json = stamp.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"batchID", "capturedAt", "ordinal"}));
    EXPECT_EQ(json.value("capturedAt").toString(), QStringLiteral("2025-03-14T09:26:53Z"));
    EXPECT_EQ(json.value("batchID").toString(), QStringLiteral("0000000E-0000-4000-8000-00000000000F"));
    EXPECT_EQ(InboxCapture::fromJson(json), stamp);

    // Differs in the ordinal alone, so equality has to take the ordinal into account.
    InboxCapture other = stamp;
    other.ordinal = 4;
    EXPECT_NE(other, stamp);

    // Each key is removed from a fresh copy, so every pass tests one missing key with the other
    // two present.
    for (const char* key : {"batchID", "capturedAt", "ordinal"}) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(InboxCapture::fromJson(missing), StoredDecodingError) << key;
    }
    // A key that is present but holds no readable date fails with the same error type as a missing
    // one.
    QJsonObject badDate = json;
    badDate.insert("capturedAt", "yesterday");
    EXPECT_THROW(InboxCapture::fromJson(badDate), StoredDecodingError);
}

TEST(InboxCaptureRecord, NowIsWholeSeconds)
{
    // The JSON text has no fraction of a second, so a stamp that kept its milliseconds could
    // differ from its own copy after reading back.
    const InboxCapture stamp = InboxCapture::now(QUuid::createUuid(), 0);
    EXPECT_EQ(stamp.capturedAt.time().msec(), 0);
    EXPECT_EQ(InboxCapture::fromJson(stamp.toJson()), stamp);
}

TEST(InboxErrorMessages, EveryCase)
{
    using Case = InboxError::Case;
    const std::pair<Case, const char*> cases[] = {
        {Case::Unavailable, "The Waiting Room is unavailable. Restore its package or try reopening Quorvel."},
        {Case::Busy, "A reference operation is still running. Try again when it finishes."},
        {Case::Empty, "There is no supported content to save."},
        {Case::Conflict, "These references changed. Your originals have been kept; review them before trying again."},
        {Case::MissingDestination, "The destination board is unavailable. Your originals are still in the Waiting Room."},
        {Case::OversizedNote, "Notes must be at most 64 KiB of text."},
    };
    for (const auto& [which, message] : cases) {
        const InboxError error(which);
        EXPECT_EQ(error.message(), QString::fromUtf8(message));
        EXPECT_STREQ(error.what(), message);
    }
}
