// Saving captures into a real Waiting Room package under a real registry.
#include "inbox_messages.h"
#include "inbox/inbox_capture_saver.h"
#include "inbox/transfer_test_fixture.h"

#include "media/canvas_image_importer.h"
#include "media/pasteboard.h"

#include <QMimeData>

namespace quorvel::testing {
namespace {


// Runs InboxCaptureSaver against a board package that the fixture creates and reads back through
// the registry. capture() blocks until a save has ended and returns the elements the saver
// reports, while stored() loads what the board's store holds, so comparing the two checks the
// report against the stored board. The fixture's manual clock supplies the capture times, and
// `waits` counts how often the saver announced that it was held up by a lease. Two tests go around
// the save: one calls the static layOut() and stamp() steps directly, the other feeds the saver
// from the clipboard importer.
class CaptureSaving : public RegistryFixture {
protected:
    CaptureSaving()
    {
        // A capture time with a fraction of a second, which must not survive.
        clock->advance(0.789);
        inbox = createBoard(QStringLiteral("Waiting Room"), true);
        InboxCaptureSaver::Options options;
        options.clock = clock;
        options.onWaiting = [this] { ++waits; };
        saver = std::make_unique<InboxCaptureSaver>(*registry, options);
    }

    QList<CanvasElement> capture(const QList<CanvasImportedContent>& contents)
    {
        return awaitResult(saver->save(infoOf(inbox), contents));
    }

    // Opens the board on demand, because a test may read it before any capture has done so, and
    // the store is then fetched by the board's id.
    QList<CanvasElement> stored()
    {
        if (!registry->isOpen(inbox.id))
            open(inbox);
        return registry->store(inbox.id)->loadElements();
    }

    static QList<CanvasImportedContent> notes(int count)
    {
        QList<CanvasImportedContent> contents;
        for (int i = 0; i < count; ++i)
            contents.append(CanvasImportedContent::note(QStringLiteral("note %1").arg(i)));
        return contents;
    }

    BoardLocation inbox;
    std::unique_ptr<InboxCaptureSaver> saver;
    int waits = 0;
};

// The Waiting Room starts empty, so the three notes get z-indexes 1, 2 and 3 and ordinals 0, 1 and
// 2. The clock stands at 1,700,000,000.789, and the fraction has to be cut off before the elements
// are returned; otherwise the reloaded elements could differ from them.
TEST_F(CaptureSaving, OneCaptureIsOneBatchInWholeSecondsStackedFromOne)
{
    const QList<CanvasElement> saved = capture(notes(3));
    ASSERT_EQ(saved.size(), 3);
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(saved[i].capture.has_value());
        EXPECT_EQ(saved[i].capture->batchID, saved[0].capture->batchID);
        EXPECT_EQ(saved[i].capture->ordinal, i);
        EXPECT_EQ(saved[i].capture->capturedAt, whole);
        EXPECT_EQ(saved[i].capture->capturedAt.time().msec(), 0);
        EXPECT_EQ(saved[i].zIndex, 1 + i);
    }
    EXPECT_FALSE(saved[0].capture->batchID.isNull());
    // Saved to the package at once, and the lease given back.
    EXPECT_FALSE(registry->store(inbox.id)->hasUnsavedChanges());
    EXPECT_FALSE(registry->isLeased(inbox.id));
    EXPECT_EQ(stored(), saved);
}

TEST_F(CaptureSaving, ALaterCaptureStacksAboveTheHighestAndKeepsTheOthersAsTheyWere)
{
    // Replaces the empty board from the constructor. The saver is told the board on each save, so
    // it needs no rebuilding. The highest z-index here is 41, not that of the last element, so the
    // next captures get 42 and 43, then 44.
    BoardLocation board = createBoardWith({spacedImage(0, 0xff112233, 41), spacedImage(1, 0xff445566, -3)}, true);
    inbox = board;
    const QList<CanvasElement> before = stored();

    const QList<CanvasElement> first = capture(notes(2));
    EXPECT_EQ(first[0].zIndex, 42);
    EXPECT_EQ(first[1].zIndex, 43);
    clock->advance(5);
    const QList<CanvasElement> second = capture(notes(1));
    EXPECT_EQ(second[0].zIndex, 44);
    EXPECT_EQ(second[0].capture->ordinal, 0) << "ordinals start again in each batch";
    EXPECT_NE(second[0].capture->batchID, first[0].capture->batchID);
    // The clock now reads 1,700,000,005.789, which is again cut to the whole second.
    EXPECT_EQ(second[0].capture->capturedAt, QDateTime::fromSecsSinceEpoch(1'700'000'005, Qt::UTC));

    const QList<CanvasElement> after = stored();
    ASSERT_EQ(after.size(), 5);
    for (const CanvasElement& old : before)
        EXPECT_TRUE(after.contains(old)) << "an existing element changed";
}

// The first z-index is one above the highest existing one, and an empty board counts as having 0.
// So {} and {0} both give 1, {41, 3} gives 42, and {-5, -2} gives -1: negative values are not
// raised to 0 first.
TEST_F(CaptureSaving, StampsTable)
{
    struct Case {
        QList<qint64> existing;
        qint64 firstZ;
    };
    const QList<Case> cases = {{{}, 1}, {{0}, 1}, {{-5, -2}, -1}, {{41, 3}, 42}};
    // With 999 milliseconds, rounding would give second 124; the expected 123 shows that the time
    // is truncated.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'123'999, Qt::UTC);
    const QUuid batch = QUuid::createUuid();
    for (const Case& c : cases) {
        QList<CanvasElement> existing;
        for (qint64 z : c.existing)
            existing.append(spacedImage(0, 0xff000000, z));
        const QList<CanvasElement> laidOut = InboxCaptureSaver::layOut(notes(2));
        const QList<CanvasElement> stamped = InboxCaptureSaver::stamp(laidOut, existing, batch, at);
        ASSERT_EQ(stamped.size(), 2);
        EXPECT_EQ(stamped[0].zIndex, c.firstZ);
        EXPECT_EQ(stamped[1].zIndex, c.firstZ + 1);
        EXPECT_EQ(stamped[1].capture, (InboxCapture{QDateTime::fromSecsSinceEpoch(1'700'000'123, Qt::UTC), batch, 1}));
        EXPECT_EQ(stamped[0].position, laidOut[0].position) << "the layout's positions are kept";
    }
}

TEST_F(CaptureSaving, SavedMessageCountsReferences)
{
    EXPECT_EQ(InboxCaptureSaver::savedMessage(1), QStringLiteral("Saved 1 reference to the Waiting Room"));
    EXPECT_EQ(InboxCaptureSaver::savedMessage(2), QStringLiteral("Saved 2 references to the Waiting Room"));
    EXPECT_EQ(InboxCaptureSaver::savedMessage(64), QStringLiteral("Saved 64 references to the Waiting Room"));
}

// An empty capture fails instead of returning an empty list. The lease must be released on this
// path too, or later reference operations would find the Waiting Room busy.
TEST_F(CaptureSaving, NothingToLayOutIsEmptyAndReleasesTheLease)
{
    EXPECT_EQ(failureText(saver->save(infoOf(inbox), {})), kEmpty);
    EXPECT_FALSE(registry->isLeased(inbox.id));
    EXPECT_TRUE(stored().isEmpty());
}

// A capture that meets another reference operation's lease waits for it and
// then saves what it imported, instead of dropping it.
TEST_F(CaptureSaving, ABusyWaitingRoomIsWaitedForAndNothingIsLost)
{
    awaitResult(registry->beginReferenceMutation({inbox}));
    QFuture<QList<CanvasElement>> saving = saver->save(infoOf(inbox), notes(2));
    // The 200 ms are expected to run out: the test itself holds the lease, so the save cannot
    // finish. One call of onWaiting in that time shows that the wait is announced once, not
    // repeatedly.
    EXPECT_FALSE(processEventsUntil([&] { return saving.isFinished(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(waits, 1);

    registry->endReferenceMutation({inbox.id});
    const QList<CanvasElement> saved = awaitResult(saving);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(stored(), saved);
    EXPECT_FALSE(registry->isLeased(inbox.id));
}

// Notes come from the clipboard through the importer with the Waiting
// Room's switches; 64 KiB of UTF-8 is the limit.
TEST_F(CaptureSaving, NoteLimitIs64KiBOfUtf8)
{
    struct Case {
        QString text;
        bool importable;      // pasteBatch found something
        bool saved;           // a note came out
        QString error;
    };
    const QString limit = QStringLiteral("Notes must be at most 64 KiB of text.");
    // The pairs sit on both sides of 65,536 bytes. 32,768 two-byte letters fill the limit exactly,
    // and one more "a" makes 65,537 bytes although the text has only 32,769 characters, so a limit
    // counted in characters would wrongly let it pass. Blank text is not importable at all and
    // gives no error.
    const QList<Case> cases = {
        {QString(65536, u'a'), true, true, {}},
        {QString(65537, u'a'), true, false, limit},
        {QString(32768, QChar(0x00e9)), true, true, {}}, // é: two bytes each
        {QString(32768, QChar(0x00e9)) + u'a', true, false, limit},
        {QStringLiteral("  \n\t  \n"), false, false, {}},
    };
    for (const Case& c : cases) {
        MemoryPasteboard pasteboard(QStringLiteral("note"));
        auto data = std::make_unique<QMimeData>();
        data->setText(c.text);
        pasteboard.write(std::move(data));
        // The importer may answer after pasteBatch has returned, so the result starts out unset
        // and the test processes events until the callback fills it.
        std::optional<std::pair<QList<CanvasImportedContent>, QStringList>> result;
        const bool importable = CanvasImageImporter::pasteBatch(
            pasteboard, true, true, true, true,
            [&](QList<CanvasImportedContent> contents, QStringList errors) { result.emplace(contents, errors); });
        EXPECT_EQ(importable, c.importable) << c.text.toUtf8().size();
        // A refused paste is not expected to call back, so waiting for a result here would only
        // time out.
        if (!importable)
            continue;
        ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result->first.size(), c.saved ? 1 : 0) << c.text.toUtf8().size();
        // value(0) yields an empty string when there are no errors, which equals the default error
        // of the cases that succeed.
        EXPECT_EQ(result->second.value(0), c.error);
        if (c.saved) {
            const QList<CanvasElement> saved = capture(result->first);
            ASSERT_EQ(saved.size(), 1);
            EXPECT_TRUE(saved[0].kind.is(CanvasElementKind::Case::Note));
        }
    }
}

} // namespace
} // namespace quorvel::testing
