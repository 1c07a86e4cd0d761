// Captures through the Waiting Room model's capture operations, on a real
// workspace with real packages: clipboards, drops and files, their batches,
// messages, undo and redo, and a capture that meets a busy Waiting Room.
#include "inbox_messages.h"
#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model_test_fixture.h"

#include "media/pasteboard.h"
#include "media/pasteboard_items.h"

#include <QImage>
#include <QMimeData>

namespace quorvel::testing {
namespace {

// Feeds clipboard and drop data to an InboxCaptureService and checks what reaches the model and
// the package. A capture call returns at once with whether it found something to import; the
// import and the save then run on the event loop. Tests therefore call settle() before they read
// the outcome, except where they look at a capture still in progress. Outcomes are read from the
// model's message, error, pending count and undo state, and from captured(), which leaves out the
// items the Waiting Room started with.
const QString kNoteLimit = QStringLiteral("Notes must be at most 64 KiB of text.");

class InboxCapturing : public InboxModelFixture {
protected:
    InboxCapturing()
    {
        InboxCaptureService::Options options;
        options.saver.clock = clock;
        options.saver.onWaiting = [this] { ++waits; };
        capture = new InboxCaptureService(*model, options);
    }

    // The model's queue and every import have finished.
    void settle()
    {
        EXPECT_TRUE(processEventsUntil([&] { return model->pending() == 0; }));
        settleModel();
    }

    // Returns whether the clipboard held something to import, not whether it was saved: a note
    // over the size limit gives true here and shows its error later. The pasteboard is destroyed
    // on return, before the import has been waited for, so the capture must have taken what it
    // needs by then.
    bool captureText(const QString& text)
    {
        MemoryPasteboard pasteboard(QStringLiteral("capture"));
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        pasteboard.write(std::move(data));
        return capture->capture(pasteboard);
    }

    QString imageFile(const QString& name, QRgb colour)
    {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = workspace.path() + u'/' + name;
        // EXPECT is used because a fatal ASSERT can only stand in a function that returns void.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Compares whole elements, not ids, so a starting item that a capture altered would also
    // appear here and upset the expected counts.
    QList<CanvasElement> captured()
    {
        QList<CanvasElement> mine;
        for (const CanvasElement& element : elementsOf(inbox)) {
            if (!inboxElements.contains(element))
                mine.append(element);
        }
        return mine;
    }

    InboxCaptureService* capture = nullptr;
    int waits = 0;
};

TEST_F(InboxCapturing, AClipboardNoteIsOneBatchOnTopWithTheSingularMessage)
{
    ASSERT_TRUE(captureText(QStringLiteral("a thought worth keeping")));
    EXPECT_GE(model->pending(), 1) << "the import is counted while it runs";
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Saved 1 reference to the Waiting Room"));
    EXPECT_EQ(model->error(), std::nullopt);
    const QList<CanvasElement> added = captured();
    ASSERT_EQ(added.size(), 1);
    // The new note goes one above the highest starting item, whose z-index is 3.
    EXPECT_EQ(added[0].zIndex, 4);
    EXPECT_EQ(added[0].capture->ordinal, 0);
    EXPECT_EQ(added[0].capture->capturedAt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_TRUE(model->canUndo());
    EXPECT_FALSE(storeOf(inbox)->hasUnsavedChanges());
}

// A drop of a note, an image file and a web address, as another program
// puts several items on one drag, lands as one batch numbered from 0.
TEST_F(InboxCapturing, AMixedDropOfTextAnImageFileAndAnAddressIsOneBatch)
{
    QMimeData text;
    text.setText(QStringLiteral("a note beside the picture"));
    const std::unique_ptr<QMimeData> file =
        PasteboardItems::fileReference(imageFile(QStringLiteral("mixed.png"), 0xff336699));
    // The address carries the same string as a URL and as text, as a browser drag may. It must
    // become one link and not an additional note, which the count of three below checks.
    QMimeData address;
    address.setUrls({QUrl(QStringLiteral("https://example.com/reference"))});
    address.setText(QStringLiteral("https://example.com/reference"));
    const std::unique_ptr<QMimeData> drop = PasteboardItems::combine({&text, file.get(), &address});

    ASSERT_TRUE(capture->captureDrop(*drop));
    settle();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Saved 3 references to the Waiting Room"));
    const QList<CanvasElement> added = captured();
    ASSERT_EQ(added.size(), 3);
    // Sets leave open which item gets which ordinal. Since there are three elements, the set {0,
    // 1, 2} still proves that no ordinal is missing or used twice.
    QSet<CanvasElementKind::Case> kinds;
    QSet<qint64> ordinals;
    for (const CanvasElement& element : added) {
        ASSERT_TRUE(element.capture.has_value());
        EXPECT_EQ(element.capture->batchID, added[0].capture->batchID);
        EXPECT_FALSE(element.capture->batchID.isNull());
        kinds.insert(element.kind.kindCase());
        ordinals.insert(element.capture->ordinal);
    }
    EXPECT_EQ(kinds, (QSet<CanvasElementKind::Case>{CanvasElementKind::Case::Note, CanvasElementKind::Case::Image,
                                                    CanvasElementKind::Case::Link}));
    EXPECT_EQ(ordinals, (QSet<qint64>{0, 1, 2}));
    // The whole drop is one undo command holding its three elements, so a single undo takes the
    // batch out together.
    ASSERT_EQ(model->undoStack().size(), 1);
    EXPECT_EQ(model->undoStack().first().kind, InboxModel::Command::Kind::Capture);
    EXPECT_EQ(model->undoStack().first().elements.size(), 3);
}

TEST_F(InboxCapturing, DroppedFilesAreOneBatchAndUndoRedoMovesExactlyThem)
{
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(imageFile(QStringLiteral("a.png"), 0xffff0000)),
                  QUrl::fromLocalFile(imageFile(QStringLiteral("b.png"), 0xff00ff00))});
    ASSERT_TRUE(capture->captureDrop(drop));
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Saved 2 references to the Waiting Room"));
    const QList<CanvasElement> first = captured();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].capture->batchID, first[1].capture->batchID);
    EXPECT_EQ(first[0].capture->ordinal, 0);
    EXPECT_EQ(first[1].capture->ordinal, 1);
    EXPECT_EQ(first[0].zIndex, 4);
    EXPECT_EQ(first[1].zIndex, 5);

    // A second capture is a batch of its own, stacked above the first.
    clock->advance(2);
    ASSERT_TRUE(captureText(QStringLiteral("later")));
    settle();
    const QList<CanvasElement> both = captured();
    ASSERT_EQ(both.size(), 3);
    const CanvasElement later = both.last();
    EXPECT_NE(later.capture->batchID, first[0].capture->batchID);
    EXPECT_EQ(later.capture->ordinal, 0);
    EXPECT_EQ(later.zIndex, 6);

    // Undo takes out the newest capture only; redo brings it back as it was.
    model->undo();
    settle();
    // Whole elements are compared after undo and redo, so a redone capture must come back with its
    // old batch, ordinal, time and z-index instead of being stamped afresh.
    EXPECT_EQ(captured(), first);
    EXPECT_EQ(model->message(), QStringLiteral("Undone"));
    model->redo();
    settle();
    EXPECT_EQ(captured(), both);
    EXPECT_EQ(model->message(), QStringLiteral("Redone"));
    // The stack now holds the note above the drop. The first undo removes the note, the second
    // removes both images, and the starting items must be left exactly as they were.
    model->undo();
    settle();
    model->undo();
    settle();
    EXPECT_TRUE(captured().isEmpty());
    EXPECT_EQ(elementsOf(inbox), inboxElements);
}

TEST_F(InboxCapturing, NothingImportableIsRefusedWithTheEmptyText)
{
    MemoryPasteboard pasteboard(QStringLiteral("nothing"));
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("application/x-private"), "bytes");
    pasteboard.write(std::move(data));
    EXPECT_FALSE(capture->capture(pasteboard));
    EXPECT_EQ(model->error(), kEmpty);
    EXPECT_EQ(model->pending(), 0);

    // Clears the error of the refused clipboard, since the next check could not otherwise tell an
    // untouched error from one set again. Unsupported data reports the empty text, while a list
    // without any items is refused silently.
    model->setError(std::nullopt);
    EXPECT_FALSE(capture->capture(QList<std::shared_ptr<QMimeData>>{}));
    EXPECT_EQ(model->error(), std::nullopt) << "an empty drop changes nothing";
    EXPECT_EQ(model->pending(), 0);
    EXPECT_FALSE(captureText(QStringLiteral(" \n\t ")));
    EXPECT_TRUE(captured().isEmpty());
}

TEST_F(InboxCapturing, TheNoteLimitIs64KiB)
{
    // The oversized note is accepted for import and fails afterwards, so the call gives true and
    // the limit arrives as the model's error. Nothing is stored and no undo command is left
    // behind.
    ASSERT_TRUE(captureText(QString(65537, u'x')));
    settle();
    EXPECT_EQ(model->error(), kNoteLimit);
    EXPECT_TRUE(captured().isEmpty());
    EXPECT_FALSE(model->canUndo());

    ASSERT_TRUE(captureText(QString(65536, u'x')));
    settle();
    // The capture that fits must also clear the limit error left by the one before.
    EXPECT_EQ(model->error(), std::nullopt);
    ASSERT_EQ(captured().size(), 1);
}

// One bad file does not cancel the batch: message and error are both set, one for the saved image
// and one for the broken file. The error is only checked for being present, so its wording may
// change freely.
TEST_F(InboxCapturing, APartlyFailedCaptureSavesWhatImportedAndShowsBoth)
{
    const QString broken = workspace.path() + QStringLiteral("/broken.png");
    writeFileBytes(broken, "not an image at all");
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(imageFile(QStringLiteral("ok.png"), 0xff0000ff)), QUrl::fromLocalFile(broken)});
    ASSERT_TRUE(capture->captureDrop(drop));
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Saved 1 reference to the Waiting Room"));
    ASSERT_TRUE(model->error().has_value());
    EXPECT_FALSE(model->error()->isEmpty());
    EXPECT_EQ(captured().size(), 1);
}

// The clipboard or the drag source may be gone by the time another reference
// operation lets go of the Waiting Room: the capture waits in the queue and
// saves what it imported.
TEST_F(InboxCapturing, ACaptureThatMeetsABusyWaitingRoomWaitsAndSaves)
{
    awaitResult(registry->beginReferenceMutation({boardLocation(inbox)}));
    ASSERT_TRUE(captureText(QStringLiteral("captured while filing")));
    // The saver reports the wait, so reaching 1 means that the import is over and the save is held
    // up by the lease this test took. Releasing the lease earlier might let the capture through
    // without ever waiting.
    EXPECT_TRUE(processEventsUntil([&] { return waits == 1; }));
    EXPECT_EQ(model->pending(), 1) << "still counted while it waits";
    EXPECT_EQ(model->error(), std::nullopt);

    registry->endReferenceMutation({inbox.id});
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Saved 1 reference to the Waiting Room"));
    ASSERT_EQ(captured().size(), 1);
    EXPECT_TRUE(model->canUndo());
}

// Only the first and last drop types are pinned: files and addresses lead, plain text comes last.
// The single byte "x" is neither a valid PNG nor a movie, so acceptance goes by the declared
// format and not by the content.
TEST_F(InboxCapturing, DropTypesAreFilesImagesMoviesAddressesAndText)
{
    EXPECT_EQ(InboxCaptureService::dropTypes().first(), QStringLiteral("text/uri-list"));
    EXPECT_EQ(InboxCaptureService::dropTypes().last(), QStringLiteral("text/plain"));
    QMimeData image;
    image.setData(QStringLiteral("image/png"), "x");
    QMimeData movie;
    movie.setData(QStringLiteral("video/mp4"), "x");
    QMimeData other;
    other.setData(QStringLiteral("application/pdf"), "x");
    EXPECT_TRUE(InboxCaptureService::accepts(image));
    EXPECT_TRUE(InboxCaptureService::accepts(movie));
    EXPECT_FALSE(InboxCaptureService::accepts(other));
    EXPECT_FALSE(capture->captureDrop(other));
}

} // namespace
} // namespace quorvel::testing
