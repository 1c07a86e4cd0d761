// The detail sheet of a Waiting Room item over a real workspace: its own
// document of the Waiting Room board, the inspector beside the preview, a
// palette renamed in the sheet reaching the Waiting Room's document and
// undone by the sheet alone, "Open Original" for web links only, and a
// board that cannot be opened.
#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model_test_fixture.h"

#include "document/canvas_document.h"
#include "media/pasteboard.h"
#include "elements/palette_edit_session.h"
#include "ui/canvas/palette_tile_controls.h"
#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_detail.h"
#include "ui/inbox/inbox_preview.h"
#include "ui/inspector/metadata_inspector_view.h"
#include "values/link_card_data.h"
#include "support/desktop_launchers.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>

namespace quorvel::testing {
namespace {

CanvasElement inboxDetailLink(const QString& address)
{
    return CanvasElement(QPointF(0, 0), QSizeF(320, 240), 0, CanvasElementKind::link(LinkCardData::forURL(QUrl(address))));
}

// Holds the capture service and the helpers that open a sheet. The sheet gets only an element, a
// board and the registry, never the model, so whatever passes between the two travels through the
// board. Sheets must be gone before the fixture, because their store lookup points back into it; a
// local in the test body meets that.
class InboxDetailSheet : public InboxModelFixture {
protected:
    InboxDetailSheet()
    {
        InboxCaptureService::Options options;
        // The saver runs on the fixture's clock, set before the service is built from these
        // options.
        options.saver.clock = clock;
        capture = new InboxCaptureService(*model, options);
    }

    // Saves a text through the capture service, as the composer does, and
    // answers the new item.
    CanvasElement captureText(const QString& text)
    {
        // The new item is found by difference: whichever id was not there before the capture. Its
        // place in the list then does not matter.
        const QSet<QUuid> before = idsOf(model->items());
        MemoryPasteboard pasteboard(QStringLiteral("detail"));
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        pasteboard.write(std::move(data));
        EXPECT_TRUE(capture->capture(pasteboard));
        // The save can still be under way when capture() returns, so the items are read only once
        // pending() is back at zero and the model has settled.
        EXPECT_TRUE(processEventsUntil([&] { return model->pending() == 0; }));
        settleModel();
        for (const CanvasElement& element : model->items()) {
            if (!before.contains(element.id))
                return element;
        }
        // The ASSERT macros of GoogleTest work only in functions that return void, so this helper
        // records a failure and answers a default element. Callers that read palette data from the
        // result should assert on it first.
        ADD_FAILURE() << "nothing captured";
        return {};
    }

    InboxDetail::Options sheetOptions()
    {
        InboxDetail::Options options;
        options.registry = registry.get();
        // Looks the store up by id at the time of the call, in the same registry that the sheet
        // opens its document from.
        options.storeLookup = [this](const QUuid& id) { return registry->metadataStore(id); };
        return options;
    }

    // Returns as soon as the sheet is shown, before its document is there. Callers wait for
    // document() or openingError() before they use anything that depends on the open board.
    std::unique_ptr<InboxDetail> openSheet(const CanvasElement& element, const BoardInfo& board)
    {
        auto sheet = std::make_unique<InboxDetail>(element, board, sheetOptions());
        sheet->show();
        return sheet;
    }

    // Answers a copy, so the result stays valid when the list changes or was a temporary.
    std::optional<CanvasElement> itemOf(const QList<CanvasElement>& elements, const QUuid& id)
    {
        for (const CanvasElement& element : elements) {
            if (element.id == id)
                return element;
        }
        return std::nullopt;
    }

    // An absent item and an item of another kind both give an empty name. Polling conditions can
    // therefore compare names while the item is still on its way, without a null check.
    QString paletteName(const QList<CanvasElement>& elements, const QUuid& id)
    {
        const auto element = itemOf(elements, id);
        return element && element->kind.paletteData() ? element->kind.paletteData()->name : QString();
    }

    InboxCaptureService* capture = nullptr;
};

// Checks two stages of one sheet: the state straight after show(), and the state once the document
// has arrived.
TEST_F(InboxDetailSheet, OpensItsOwnDocumentWithTheItemSelectedAndTheInspectorBeside)
{
    awaitResult(model->load());
    const CanvasElement palette = captureText(QStringLiteral("#abc, 112233\n445566"));
    ASSERT_TRUE(palette.kind.paletteData());
    // The text mixes a short form with "#", six digits without it, a comma and a line break, and
    // still gives one palette of three colours.
    ASSERT_EQ(palette.kind.paletteData()->swatches.size(), 3);

    auto sheet = openSheet(palette, inbox);
    // Before the document opens: a passive preview and a progress indicator.
    EXPECT_FALSE(sheet->preview()->interactive());
    // These checks must come before anything runs the event loop, or the document could already be
    // open and the indicator gone.
    EXPECT_NE(sheet->inspectorColumn()->findChild<QProgressBar*>(), nullptr);
    EXPECT_EQ(sheet->inspector(), nullptr);

    ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));
    EXPECT_NE(sheet->document(), model->document().get()) << "a document of its own";
    EXPECT_EQ(sheet->document()->selection(), QSet<QUuid>{palette.id});
    EXPECT_TRUE(sheet->preview()->interactive());
    ASSERT_NE(sheet->inspector(), nullptr);
    EXPECT_TRUE(sheet->inspector()->isVisible());
    // The metadata is waited for separately, as it need not be ready at the moment the document
    // is.
    EXPECT_TRUE(processEventsUntil([&] { return sheet->metadata().boardID() == inbox.id; }));

    EXPECT_EQ(sheet->width(), InboxDetail::kWidth);
    EXPECT_EQ(sheet->previewArea()->size(), QSize(560, 420));
    // The preview is 40 smaller than its area each way: 560 - 40 = 520 and 420 - 40 = 380.
    EXPECT_EQ(sheet->preview()->size(), QSize(520, 380));
    EXPECT_EQ(sheet->inspectorColumn()->size(), QSize(320, 470));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
}

// Follows one rename through commit, undo, redo and the closing of the sheet. After each edit the
// sheet's document is read at once, while the model is polled, since the change reaches it only
// through the event loop.
TEST_F(InboxDetailSheet, APaletteRenamedInTheSheetReachesTheWaitingRoomAndOnlyItIsUndone)
{
    awaitResult(model->load());
    const CanvasElement palette = captureText(QStringLiteral("#abc, 112233\n445566"));
    const QString original = palette.kind.paletteData()->name;
    // Counted after the capture, so a step that the capture itself may have added is already in
    // the number compared later.
    const int waitingRoomSteps = int(model->undoStack().size());
    const int items = int(model->items().size());

    auto sheet = openSheet(palette, inbox);
    // Qt gives keyboard focus only within the active window. Without this the rename field would
    // never report focus and the wait below would time out.
    QApplication::setActiveWindow(sheet.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));

    PaletteTileControls* tiles = sheet->preview()->paletteTiles();
    ASSERT_NE(tiles, nullptr);
    ASSERT_TRUE(tiles->startRenaming(palette.id));
    QLineEdit* field = tiles->renameField();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    // Selecting the old name first makes the typed text replace it instead of joining it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Evening"));
    QTest::keyClick(field, Qt::Key_Return);
    // The field hides when the rename is over, so the names are compared only after that.
    ASSERT_TRUE(processEventsUntil([&] { return !field->isVisible(); }));

    // The Waiting Room's own document (the grid behind the sheet) shows it.
    EXPECT_EQ(paletteName(sheet->document()->elements(), palette.id), QStringLiteral("Evening"));
    EXPECT_TRUE(processEventsUntil([&] { return paletteName(model->items(), palette.id) == QStringLiteral("Evening"); }));

    // Ctrl+Z in the sheet undoes the rename as one step, and nothing of the
    // Waiting Room's own history.
    QTest::keyClick(sheet.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(paletteName(sheet->document()->elements(), palette.id), original);
    EXPECT_TRUE(processEventsUntil([&] { return paletteName(model->items(), palette.id) == original; }));
    // The size of the model's undo stack shows that neither the rename nor its undo added or took
    // a step there.
    EXPECT_EQ(int(model->undoStack().size()), waitingRoomSteps);
    EXPECT_EQ(int(model->items().size()), items);
    // Nothing is left to undo after one Ctrl+Z, so the whole rename was a single step and the
    // sheet's history began empty.
    EXPECT_FALSE(sheet->document()->canUndo());

    // And Redo brings it back.
    QTest::keyClick(sheet.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(paletteName(sheet->document()->elements(), palette.id), QStringLiteral("Evening"));

    // Committed edits stay once the sheet is gone.
    sheet.reset();
    // Lets outstanding work finish, then reads the board without the sheet, whose document can no
    // longer supply the name.
    settle();
    EXPECT_EQ(paletteName(elementsOf(inbox), palette.id), QStringLiteral("Evening"));
}

// Two swatches are recoloured between opening and finishing a session. A single undo must restore
// both, and leave nothing more to undo.
TEST_F(InboxDetailSheet, ColourChangesOfOneEditingSessionAreOneUndoStep)
{
    awaitResult(model->load());
    const CanvasElement palette = captureText(QStringLiteral("#abc, 112233\n445566"));
    // The full list is kept, so the check after undo compares every swatch and not just the two
    // that changed.
    const QList<PaletteSwatch> before = palette.kind.paletteData()->swatches;
    auto sheet = openSheet(palette, inbox);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));
    PaletteTileControls* tiles = sheet->preview()->paletteTiles();
    // The inspector is opened first because the session asked for on the next line belongs to that
    // opening.
    tiles->openInspector(palette.id, before[0].id);
    PaletteEditSession* session = tiles->session(palette.id);
    ASSERT_NE(session, nullptr);
    session->recolour(before[0].id, Color(1, 0, 0, 1));
    session->recolour(before[1].id, Color(0, 1, 0, 1));
    // Finishing ends the group of changes; the undo below is tried only after it.
    session->finish();
    // Gives an empty list for a missing item, but expects an item that is found to be a palette.
    const auto swatchesOf = [&](const QList<CanvasElement>& elements) {
        const auto item = itemOf(elements, palette.id);
        return item ? item->kind.paletteData()->swatches : QList<PaletteSwatch>();
    };
    EXPECT_EQ(swatchesOf(sheet->document()->elements())[0].color.hexRGB(), QStringLiteral("#FF0000"));
    EXPECT_EQ(swatchesOf(sheet->document()->elements())[1].color.hexRGB(), QStringLiteral("#00FF00"));
    // value(1) answers a default swatch when the list is too short, where [1] would be out of
    // range. That matters while polling, when the item may not be there.
    EXPECT_TRUE(processEventsUntil([&] { return swatchesOf(model->items()).value(1).color.hexRGB() == QStringLiteral("#00FF00"); }));

    ASSERT_TRUE(sheet->undo());
    EXPECT_EQ(swatchesOf(sheet->document()->elements()), before);
    EXPECT_FALSE(sheet->document()->canUndo());
    EXPECT_TRUE(processEventsUntil([&] { return swatchesOf(model->items()) == before; }));
}

// For each address the static check, the link in the sheet and openOriginal() must agree, and the
// launcher's record must bear them out.
TEST_F(InboxDetailSheet, OpenOriginalOpensOnlyWebAddresses)
{
    struct Case {
        QString address;
        bool offered;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.com/story"), true},
        {QStringLiteral("HTTP://example.com/"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://example.com/file"), false},
        {QStringLiteral("smb://server/share"), false},
        {QStringLiteral("https://"), false},
    };
    for (const Case& c : cases) {
        // The desktop's launcher is a stand-in that records what it is asked.
        DesktopLaunchers launchers({0, 0, std::nullopt});
        const CanvasElement link = inboxDetailLink(c.address);
        EXPECT_EQ(InboxDetail::originalLink(link).has_value(), c.offered) << c.address.toStdString();
        InboxDetail sheet(link, inbox, sheetOptions());
        EXPECT_EQ(sheet.openOriginalLink() != nullptr, c.offered) << c.address.toStdString();
        EXPECT_EQ(sheet.openOriginal(), c.offered) << c.address.toStdString();
        // Stands for a click on the link. Together with the openOriginal() call above it makes two
        // launches for an offered address.
        if (sheet.openOriginalLink())
            Q_EMIT sheet.openOriginalLink()->linkActivated(QStringLiteral("original"));
        if (c.offered) {
            // The record holds one line for each launch, so two line breaks mean two launches.
            // They are separate processes and take a moment to write, hence the wait.
            EXPECT_TRUE(processEventsUntil([&] { return launchers.calls(QStringLiteral("xdg-open")).count(u'\n') == 2; }))
                << c.address.toStdString();
        }
        // Gives the sheet time to finish opening, or fail to, before the final count. A launch
        // that came late, or one for a refused address, would then show up in it.
        processEventsUntil([&] { return sheet.document() || sheet.openingError(); });
        EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).count(u'\n'), c.offered ? 2 : 0) << c.address.toStdString();
    }

    // Other kinds have no link.
    EXPECT_FALSE(InboxDetail::originalLink(inboxElements.first()).has_value());
    // This sheet is never shown; the link is already decided when the sheet is built.
    InboxDetail image(inboxElements.first(), inbox, sheetOptions());
    EXPECT_EQ(image.openOriginalLink(), nullptr);
}

// Each way of closing gets a sheet of its own, since a closed one cannot show what the next would
// do. The model is not loaded here: the sheet opens the board by itself.
TEST_F(InboxDetailSheet, DoneEscapeAndTheInspectorsCloseAllCloseIt)
{
    enum class Closer { Done, Escape, Inspector };
    for (const Closer closer : {Closer::Done, Closer::Escape, Closer::Inspector}) {
        auto sheet = openSheet(inboxElements.first(), inbox);
        // The inspector exists only once the document is open, so its close button cannot be found
        // earlier.
        ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));
        switch (closer) {
        case Closer::Done:
            QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
            break;
        case Closer::Escape:
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
            break;
        case Closer::Inspector: {
            auto* close = sheet->inspector()->findChild<QuorvelButton*>(QStringLiteral("inspector.close"));
            ASSERT_NE(close, nullptr);
            close->click();
            break;
        }
        }
        EXPECT_FALSE(sheet->isVisible()) << int(closer);
    }
}

TEST_F(InboxDetailSheet, ALongTitleStaysOnOneLine)
{
    // One word of 300 wide letters offers no space to break at and is far too long for the sheet.
    const CanvasElement note = captureText(QString(300, u'w'));
    auto sheet = openSheet(note, inbox);
    QApplication::processEvents();
    QLabel* title = sheet->titleLabel();
    EXPECT_FALSE(title->wordWrap());
    // Measures the text the label really holds, so it passes only if the shortened title fits the
    // width the layout gave it.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    EXPECT_LT(title->text().size(), 140) << "shortened to fit, not wrapped";
    EXPECT_EQ(sheet->width(), InboxDetail::kWidth);
}

TEST_F(InboxDetailSheet, ABoardThatCannotBeOpenedShowsWhyInsteadOfSpinning)
{
    // A copy of the real board with a new id and a path where no board exists, so neither can lead
    // to an open document.
    BoardInfo missing = inbox;
    missing.id = QUuid::createUuid();
    missing.url = workspace.path() + QStringLiteral("/Gone.quorvel");
    auto sheet = openSheet(inboxElements.first(), missing);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->openingError().has_value(); }));
    EXPECT_FALSE(sheet->openingError()->isEmpty());
    EXPECT_EQ(sheet->document(), nullptr);
    EXPECT_FALSE(sheet->preview()->interactive());
    auto* failure = sheet->inspectorColumn()->findChild<QLabel*>(QStringLiteral("inbox.detail.failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), *sheet->openingError());
    // The progress bar stays in the column and is only hidden, which is why it can still be found
    // here.
    EXPECT_FALSE(sheet->inspectorColumn()->findChild<QProgressBar*>()->isVisible());
    // Closing must not depend on a document having opened.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(InboxDetailSheet, AnItemThatLeftTheDocumentDrawsNothing)
{
    awaitResult(model->load());
    auto sheet = openSheet(inboxElements.first(), inbox);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));
    // Makes sure the item was drawn to begin with; otherwise the last check would pass without the
    // removal doing anything.
    ASSERT_TRUE(sheet->preview()->element().has_value());
    // The removal is made in the model, and the open sheet has to notice it through its own
    // document.
    model->remove({inboxElements.first().id});
    settleModel();
    EXPECT_TRUE(processEventsUntil([&] { return !sheet->preview()->element().has_value(); }));
}

// Writes pictures for a person to look at and compares none of them. It runs only when the
// environment variable names a folder.
TEST_F(InboxDetailSheet, Shots)
{
    const QString dir = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(dir);
    awaitResult(model->load());
    const CanvasElement palette = captureText(QStringLiteral("#abc, 112233\n445566"));
    auto sheet = openSheet(palette, inbox);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->document() != nullptr; }));
    // The result is ignored on purpose: a picture without the metadata is still worth saving.
    processEventsUntil([&] { return sheet->metadata().boardID() == inbox.id; });
    QApplication::processEvents();
    sheet->grab().save(dir + QStringLiteral("/inbox-detail-palette.png"));

    auto link = openSheet(captureText(QStringLiteral("https://example.com/story")), inbox);
    ASSERT_TRUE(processEventsUntil([&] { return link->document() != nullptr; }));
    QApplication::processEvents();
    link->grab().save(dir + QStringLiteral("/inbox-detail-link.png"));

    BoardInfo missing = inbox;
    missing.id = QUuid::createUuid();
    missing.url = workspace.path() + QStringLiteral("/Gone.quorvel");
    auto failed = openSheet(inboxElements.first(), missing);
    ASSERT_TRUE(processEventsUntil([&] { return failed->openingError().has_value(); }));
    failed->grab().save(dir + QStringLiteral("/inbox-detail-failed.png"));
}

} // namespace
} // namespace quorvel::testing

