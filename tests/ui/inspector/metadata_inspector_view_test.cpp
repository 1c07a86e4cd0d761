/*
 * Drives the inspector panel and its helper widgets as a user would, then checks label texts,
 * buttons found by object name, menu entries, the clipboard and the document's elements. Tests on
 * the board fixture load stored metadata into the model, while the other panel tests hand it
 * invented records through setItems. In both cases the selection usually triggers the content, so
 * widgets are looked up after setSelection and looked up again once something may have rebuilt
 * them. Work that finishes later is awaited with finished or processEventsUntil before its result
 * is read. The font network and the latency trace are configured through static calls, so the
 * tests that use them reset them at the end.
 */
#include "inspector_widget_support.h"

#include "inspector/metadata_latency_trace.h"
#include "ui/inspector/metadata_context_review.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_details_content.h"
#include "ui/inspector/metadata_text_reader.h"
#include "metadata/agent_context_builder.h"
#include "metadata/metadata_queue.h"
#include "inspector/metadata_info_presentation.h"
#include "inspector/metadata_font_promotion.h"
#include "elements/font_fetch.h"
#include "support/test_http_server.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QAction>
#include <QGridLayout>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSlider>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Only x varies, because position is all a caller needs to keep the note clear of other elements.
// The fixture passes 800, which puts it to the right of the second image at 400.
CanvasElement inspectorNote(double x = 0)
{
    return CanvasElement(QPointF(x, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("n")));
}

// Flattens the menu into strings so that one comparison covers order, separators and enabled state
// together. A disabled entry gains a suffix, so a disabled "Retry Failed" becomes "Retry Failed
// (off)".
QStringList panelMenu(MetadataInspectorView& panel)
{
    QStringList titles;
    for (const auto& entry : panel.menuEntries())
        titles.push_back(entry.separator ? QStringLiteral("—") : entry.title + (entry.enabled ? QString() : QStringLiteral(" (off)")));
    return titles;
}

// A real board whose images the engine processed: one red and blue image.
class InspectorPanelOnBoard : public ::testing::Test {
protected:
    // The images are committed before the harness is built and the board loaded, because the load
    // reads what the board holds. The note goes into the document alone, so the model never gets
    // an item for it and the panel treats it as still loading.
    void SetUp() override
    {
        board = &boards.add(QStringLiteral("Board"));
        // Red fills 30 of the 40 columns and blue the other 10, so red's share is 30 / 40 = 75%,
        // the figure the colour test expects.
        image = pngElement(twoColourPng(40, 30, 30, qRgb(255, 0, 0), qRgb(0, 0, 255)), { 40, 30 });
        second = pngElement(pngBytes(qRgb(0, 200, 0)), { 8, 6 }, { 400, 0 });
        boards.commit(*board, { image, second });
        harness = std::make_unique<InspectorPanelHarness>(QList<CanvasElement> { image, second, inspectorNote(800) }, boards.lookup());
        // A failed assertion here makes GoogleTest skip the test body, so no test runs against a
        // half-loaded model.
        ASSERT_TRUE(finished(harness->model->load(board->id)));
    }

    // Members are destroyed in reverse order of declaration. The harness therefore goes first,
    // while the boards behind its lookup still exist, and the processors go last. Keep this order
    // when adding members.
    EngineImageProcessors processors;
    InspectorBoards boards;
    // Not owned. It points at the entry returned by boards.add and is only usable while boards
    // keeps that entry.
    InspectorBoards::Board* board = nullptr;
    CanvasElement image;
    CanvasElement second;
    std::unique_ptr<InspectorPanelHarness> harness;
};

} // namespace

TEST_F(InspectorPanelOnBoard, ContentFollowsTheSelection)
{
    MetadataInspectorView& panel = *harness->panel;
    EXPECT_TRUE(inspectorTexts(panel.contentColumn()).contains(QStringLiteral("Select an item")));

    // SetUp lists the note last, so back() is the one element without loaded metadata.
    const QUuid note = harness->document->elements().back().id;
    harness->document->setSelection({ note });
    EXPECT_TRUE(inspectorTexts(panel.contentColumn()).contains(QStringLiteral("Loading metadata…")));
    EXPECT_TRUE(inspectorTexts(panel.contentColumn()).contains(QStringLiteral("Your selection’s details will appear here as they become available.")));

    // Two of the three selected elements have items and the note has none, which gives a heading
    // of 3 and a loading line for 1.
    harness->document->setSelection({ image.id, second.id, note });
    QStringList texts = inspectorTexts(panel.contentColumn());
    EXPECT_TRUE(texts.contains(QStringLiteral("3 Items")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Loading metadata for 1 more items…")));

    // Narrow to one, delete another, go back.
    harness->press(QStringLiteral("inspect:") + image.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(harness->document->selection(), QSet<QUuid>({ image.id }));
    ASSERT_TRUE(harness->find(QStringLiteral("inspector.back")));
    QList<CanvasElement> remaining = harness->document->elements();
    // The second image is removed while the panel is narrowed to the first, so the selection that
    // Back has to restore now names an element that no longer exists.
    remaining.removeIf([&](const CanvasElement& element) { return element.id == second.id; });
    harness->document->setElements(remaining);
    harness->press(QStringLiteral("inspector.back"));
    // Back brings back the earlier three ids less the deleted one, leaving the image and the note.
    // It also uses up the way back, so the button is gone afterwards.
    EXPECT_EQ(harness->document->selection(), QSet<QUuid>({ image.id, note }));
    EXPECT_FALSE(harness->find(QStringLiteral("inspector.back")));
}

TEST_F(InspectorPanelOnBoard, OneImageShowsItsFactsAndColours)
{
    harness->document->setSelection({ image.id });
    MetadataInspectorView& panel = *harness->panel;
    auto* summary = harness->find<QLabel>(QStringLiteral("header.summary"));
    ASSERT_TRUE(summary);
    // Only the start is compared: size and format are known from SetUp, while the text after the
    // last dot is left open.
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("40 \u00D7 30 \u00B7 PNG \u00B7 "))) << summary->text().toUtf8().toStdString();
    auto* detail = harness->find<QLabel>(QStringLiteral("colors.detail"));
    ASSERT_TRUE(detail);
    // The first colour is shown without any swatch having been pressed, with its share written as
    // a whole percentage.
    EXPECT_EQ(detail->text(), QStringLiteral("#FF0000 \u00B7 75%"));

    // Copy HEX writes the hex alone.
    auto* copy = harness->find<MetadataCopyButton>(QStringLiteral("copy:Copy HEX"));
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("#FF0000"));

    // Create Palette adds one palette beside the image, undone in one step.
    const qsizetype before = harness->document->elements().size();
    harness->press(QStringLiteral("colors.createPalette"));
    // Asserted rather than expected because the next line assumes that the new element is the last
    // one.
    ASSERT_EQ(harness->document->elements().size(), before + 1);
    EXPECT_TRUE(harness->document->elements().back().kind.paletteData());
    harness->document->undo();
    // A single undo must return to the old count. If the palette were added in several undoable
    // steps, one call would not be enough to get there.
    EXPECT_EQ(harness->document->elements().size(), before);
    (void)panel;
}

TEST_F(InspectorPanelOnBoard, ACancelledJobAndRefreshMetadataResume)
{
    harness->document->setSelection({ image.id });
    // Cancel everything first (the engine leaves finished jobs alone), so
    // queue fresh work without a worker.
    board->store->stopMetadata();
    // With the worker stopped, the refreshed jobs stay queued, so the cancel that follows has
    // something to act on and the state cannot change between the two calls.
    ASSERT_TRUE(finished(harness->model->action({ image.id }, std::nullopt, QStringLiteral("refresh"))));
    ASSERT_TRUE(finished(harness->model->action({ image.id }, std::nullopt, QStringLiteral("cancel"))));
    const MetadataItem* item = harness->model->item(image.id);
    ASSERT_TRUE(item);
    // The rest of the test depends on starting from a cancelled job, so a different state ends it
    // here.
    ASSERT_EQ(item->records.front().state, MetadataJobState::Cancelled);

    harness->panel->openProcessing();
    QWidget* popover = harness->panel->processingPopover();
    ASSERT_TRUE(popover);
    // Each processor's group in the popover is named after the processor id, which lets the test
    // find the row belonging to this very record.
    auto* group = popover->findChild<QWidget*>(QStringLiteral("processing:") + item->records.front().processor);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->findChild<QLabel*>(QStringLiteral("processing.state"))->text(), QStringLiteral("Cancelled"));
    auto* retry = group->findChild<ImmediateButton*>(QStringLiteral("processing.button"));
    ASSERT_TRUE(retry);
    // The button is announced as "Retry" plus the record's title, although for a cancelled job the
    // action behind it is a resume.
    EXPECT_EQ(retry->accessibleName(), QStringLiteral("Retry ") + item->records.front().title);
    retry->click();
    // The click only starts the action. Waiting for the model to stop being busy keeps the state
    // check from reading the old value.
    ASSERT_TRUE(processEventsUntil([&] { return !harness->model->busy(); }));
    // The item is looked up again so that the check reads the model's current record and not the
    // pointer taken before the click.
    item = harness->model->item(image.id);
    EXPECT_EQ(item->records.front().state, MetadataJobState::Queued) << "resume re-queues a cancelled job; retry would not";

    // Refresh Metadata sends "resume" for the whole selection too.
    ASSERT_TRUE(finished(harness->model->action({ image.id }, std::nullopt, QStringLiteral("cancel"))));
    // The entry is run through its own callback, found by title, so no menu has to be opened. If
    // no title matched, nothing would run and the records would stay cancelled, which the state
    // check below would report.
    for (const auto& entry : harness->panel->menuEntries()) {
        if (entry.title == QStringLiteral("Refresh Metadata"))
            entry.run();
    }
    ASSERT_TRUE(processEventsUntil([&] { return !harness->model->busy(); }));
    // Here the whole item is checked and not just its first record, because the menu entry carries
    // no processor and must reach each job.
    for (const MetadataRecord& record : harness->model->item(image.id)->records)
        EXPECT_EQ(record.state, MetadataJobState::Queued) << record.processor.toStdString();
}

TEST_F(InspectorPanelOnBoard, ASelectionChangeClosesReaderAndPopoversButNotTheContextReview)
{
    harness->document->setSelection({ image.id });
    MetadataInspectorView& panel = *harness->panel;
    // The reader takes a record directly, so an invented one with empty output is enough to open
    // it. Nothing has to be in the model.
    MetadataRecord record = inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, MetadataOutput {});
    panel.openReader(record);
    panel.openProcessing();
    panel.openLanguages();
    panel.openContextReview();
    panel.setSelectedColor(QStringLiteral("#FF0000"));
    harness->document->setMetadataHighlight(MetadataHighlight { image.id, { { 0, 0, 1, 1 } } });
    // Confirms that all four windows are open first. Without this, the checks for closed ones
    // further down would also pass if they had never opened.
    ASSERT_TRUE(panel.reader() && panel.processingPopover() && panel.languagePopover() && panel.contextReview());

    harness->document->setSelection({ second.id });
    // Lets closing or deletion that was posted to the event loop take place before visibility is
    // checked.
    QCoreApplication::processEvents();
    // The window may have been deleted or just hidden, and both count as closed. The null test
    // comes first so that a deleted window is not dereferenced.
    EXPECT_FALSE(panel.reader() && panel.reader()->isVisible());
    EXPECT_FALSE(panel.processingPopover() && panel.processingPopover()->isVisible());
    EXPECT_FALSE(panel.languagePopover() && panel.languagePopover()->isVisible());
    // The context review is the exception and has to stay open when the selection changes.
    EXPECT_TRUE(panel.contextReview() && panel.contextReview()->isVisible());
    // The picked colour and the highlight belong to the element selected before, so both are
    // cleared along with it.
    EXPECT_FALSE(panel.selectedColor());
    EXPECT_FALSE(harness->document->metadataHighlight());
    // The selection change left the review open, so the test closes it itself before the fixture
    // is torn down.
    panel.contextReview()->reject();
}

// A hidden panel builds nothing until it is shown; a shown one rebuilds for
// edits of the selected elements, not for edits elsewhere on the board.
TEST_F(InspectorPanelOnBoard, RebuildsOnlyWhenShownAndForEditsOfTheSelection)
{
    MetadataInspectorView& panel = *harness->panel;
    harness->document->setSelection({ image.id });
    // Builds a step that shifts one element by 10. The id is captured by value because the step
    // runs after this call has returned, and the elements are read when it runs, so earlier moves
    // are kept.
    const auto move = [&](const QUuid& id) {
        return [this, id] {
            QList<CanvasElement> elements = harness->document->elements();
            for (CanvasElement& element : elements) {
                if (element.id == id)
                    element.position += QPointF(10, 0);
            }
            harness->document->setElements(elements);
        };
    };
    // The rebuild count is the increase caused by that one step, not a running total.
    struct Step {
        const char* name;
        std::function<void()> act;
        int rebuilds;
    };
    // The steps build on each other and must stay in this order. The hidden ones only make sense
    // after the hide, and the last one shows that three changes made while hidden cost one rebuild
    // in total.
    const QList<Step> steps {
        { "an edit elsewhere on the board", move(second.id), 0 },
        { "an edit of the selected element", move(image.id), 1 },
        { "hiding", [&] { panel.hide(); }, 0 },
        { "hidden: the metadata reloads", [&] { ASSERT_TRUE(finished(harness->model->load(board->id))); }, 0 },
        { "hidden: the selection changes", [&] { harness->document->setSelection({ second.id }); }, 0 },
        { "hidden: the selected element is edited", move(second.id), 0 },
        { "shown again", [&] { panel.show(); }, 1 },
    };
    for (const Step& step : steps) {
        const int before = panel.rebuildCount();
        step.act();
        // Events are processed before counting, so that a rebuild deferred to the event loop is
        // charged to the step that caused it.
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.rebuildCount() - before, step.rebuilds) << step.name;
    }
    auto* summary = harness->find<QLabel>(QStringLiteral("header.summary"));
    ASSERT_TRUE(summary);
    // The rebuild on showing must use the current selection. The second image, 8 by 6, was
    // selected while the panel was hidden, so its size appears and not that of the 40 by 30 one.
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("8 \u00D7 6 "))) << summary->text().toUtf8().toStdString();
}

TEST(InspectorPanelMenu, EntriesByKindAndSelection)
{
    const QUuid imageID = QUuid::createUuid();
    const QUuid linkID = QUuid::createUuid();
    const QUuid noteID = QUuid::createUuid();
    // The document is empty. The menu is worked out from the selected ids and the model's items,
    // so no matching elements are needed on the board.
    InspectorPanelHarness harness({});
    // Only the image has a failed record, which is why "Retry Failed" is enabled in its case and
    // off in the others.
    harness.model->setItems({ inspectorItem(imageID, MetadataKind::Image, { inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Failed) }),
                              inspectorItem(linkID, MetadataKind::Link, {}), inspectorItem(noteID, MetadataKind::Note, {}) });
    struct Case {
        const char* name;
        QSet<QUuid> selection;
        QStringList entries;
    };
    // The kind of the selected items adds one entry: languages for an image, "Refresh Page" for a
    // link and none for a note. An id unknown to the model neither adds nor removes anything, so
    // the last case has the same menu as the link alone.
    const Case cases[] = {
        { "nothing", {}, { QStringLiteral("Copy Context… (off)"), QStringLiteral("—"), QStringLiteral("Retry Failed (off)"), QStringLiteral("Refresh Metadata (off)") } },
        { "image", { imageID }, { QStringLiteral("Copy Context…"), QStringLiteral("Hide Details"), QStringLiteral("Processing…"), QStringLiteral("Recognition Languages…"), QStringLiteral("—"), QStringLiteral("Retry Failed"), QStringLiteral("Refresh Metadata") } },
        { "link", { linkID }, { QStringLiteral("Copy Context…"), QStringLiteral("Hide Details"), QStringLiteral("Processing…"), QStringLiteral("Refresh Page"), QStringLiteral("—"), QStringLiteral("Retry Failed (off)"), QStringLiteral("Refresh Metadata") } },
        { "note", { noteID }, { QStringLiteral("Copy Context…"), QStringLiteral("Hide Details"), QStringLiteral("Processing…"), QStringLiteral("—"), QStringLiteral("Retry Failed (off)"), QStringLiteral("Refresh Metadata") } },
        { "link and unknown", { linkID, QUuid::createUuid() }, { QStringLiteral("Copy Context…"), QStringLiteral("Hide Details"), QStringLiteral("Processing…"), QStringLiteral("Refresh Page"), QStringLiteral("—"), QStringLiteral("Retry Failed (off)"), QStringLiteral("Refresh Metadata") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.document->setSelection(c.selection);
        EXPECT_EQ(panelMenu(*harness.panel), c.entries);
    }
}

TEST(InspectorPanelHeader, AttentionBeatsTheSpinnerAndOnlyWebPagesOpen)
{
    const QUuid id = QUuid::createUuid();
    InspectorPanelHarness harness({});
    struct Case {
        const char* name;
        std::vector<MetadataJobState> states;
        bool attention;
        bool progress;
    };
    // A failure hides the progress bar even while another job runs. Cancelled and unavailable jobs
    // count as ended, so they cause neither mark.
    const Case cases[] = {
        { "failed and running", { MetadataJobState::Failed, MetadataJobState::Running }, true, false },
        { "running", { MetadataJobState::Succeeded, MetadataJobState::Running }, false, true },
        { "ended", { MetadataJobState::Succeeded, MetadataJobState::Cancelled, MetadataJobState::Unavailable }, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MetadataRecord> records;
        // The size is read before the push, so the processors are named p0, p1 and so on and stay
        // distinct within the item.
        for (const MetadataJobState state : c.states)
            records.push_back(inspectorRecord(QStringLiteral("p%1").arg(records.size()), state));
        harness.model->setItems({ inspectorItem(id, MetadataKind::Image, records) });
        harness.document->setSelection({ id });
        EXPECT_EQ(harness.find(QStringLiteral("header.attention")) != nullptr, c.attention);
        EXPECT_EQ(harness.find<QProgressBar>(QStringLiteral("header.progress")) != nullptr, c.progress);
        // Clearing the selection makes the next case select the same id afresh instead of
        // repeating a selection that is already in place.
        harness.document->setSelection({});
    }

    struct PageCase {
        const char* name;
        QString url;
        QString shown;
        bool opens;
    };
    // A URL with a host is shown by its host alone, and one without a host, such as the file URL,
    // is shown whole. Having a host is not enough to be opened: the custom scheme shows "host" but
    // gets no open button.
    const PageCase pages[] = {
        { "web page", QStringLiteral("https://example.com/a?b"), QStringLiteral("example.com"), true },
        { "local file", QStringLiteral("file:///etc/passwd"), QStringLiteral("file:///etc/passwd"), false },
        { "custom scheme", QStringLiteral("x-handler://host/run"), QStringLiteral("host"), false },
    };
    for (const PageCase& c : pages) {
        SCOPED_TRACE(c.name);
        MetadataOutput output;
        // The header takes its address from the field with the key "url" in the link's record, so
        // this single field is enough to produce the page row.
        output.fields.push_back(MetadataField { QStringLiteral("url"), QStringLiteral("URL"), c.url, std::nullopt, false });
        harness.model->setItems({ inspectorItem(id, MetadataKind::Link, { inspectorRecord(QStringLiteral("link.fetch"), MetadataJobState::Succeeded, output) }) });
        harness.document->setSelection({ id });
        QWidget* page = harness.find(QStringLiteral("header.page"));
        ASSERT_TRUE(page);
        EXPECT_TRUE(inspectorTexts(page).contains(c.shown));
        EXPECT_EQ(harness.find(QStringLiteral("header.open")) != nullptr, c.opens);
        auto* copy = harness.find<MetadataCopyButton>(QStringLiteral("copy:Copy URL"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->text(), c.url);
        harness.document->setSelection({});
    }
}

TEST(InspectorPanelSections, TitlesMarksTextActionsAndColourGrid)
{
    const QUuid id = QUuid::createUuid();
    // The board element is a note, while the items made for it below say Image. Only the id ties
    // the two together.
    InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("x"))) });
    const QUuid element = harness.document->elements().front().id;

    MetadataOutput text;
    // One segment has a box and the other has none, so a section can offer regions even though not
    // all of its text has a position.
    text.text = { MetadataText { 0, QStringLiteral("first"), std::vector<double> { 0, 0, 0.5, 0.5 }, std::nullopt, std::nullopt },
                  MetadataText { 1, QStringLiteral("second"), std::nullopt, std::nullopt, std::nullopt } };
    MetadataOutput both = inspectorColours(3);
    both.text = text.text;
    MetadataOutput typography = text;
    // The list is present but empty, which differs from having no list at all: the section is
    // still titled Typography although it also holds text.
    typography.typography = std::vector<TypographyObservation>();
    MetadataRecord outdated = inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, text);
    // A succeeded record without a result signature is the one thing that sets the outdated mark
    // in these cases.
    outdated.resultSignature.reset();

    struct Case {
        const char* name;
        MetadataRecord record;
        QString title;
        bool outdated;
        bool regions;
        int columns;
    };
    // Colours take the title over text, and regions are offered for image.ocr but not for the same
    // text from another processor. The grid has one column per colour up to 8, so 3 colours give 3
    // columns and 9 give 8. Zero columns means the grid is not checked.
    const Case cases[] = {
        { "ocr text", inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, text), QStringLiteral("Text"), false, true, 0 },
        { "text elsewhere", inspectorRecord(QStringLiteral("note.text"), MetadataJobState::Succeeded, text), QStringLiteral("Text"), false, false, 0 },
        { "colours and text", inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Succeeded, both), QStringLiteral("Colors"), false, false, 3 },
        { "nine colours", inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Succeeded, inspectorColours(9)), QStringLiteral("Colors"), false, false, 8 },
        { "no result signature", outdated, QStringLiteral("Text"), true, true, 0 },
        { "empty typography list", inspectorRecord(QStringLiteral("link.general"), MetadataJobState::Succeeded, typography), QStringLiteral("Typography"), false, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.model->setItems({ inspectorItem(element, MetadataKind::Image, { c.record }) });
        harness.document->setSelection({ element });
        QWidget* section = harness.find(QStringLiteral("section:") + c.record.processor);
        ASSERT_TRUE(section);
        EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("section.title"))->text(), c.title);
        EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("section.outdated")) != nullptr, c.outdated);
        EXPECT_EQ(section->findChild<QWidget*>(QStringLiteral("section.regions")) != nullptr, c.regions);
        if (!c.record.output->text.empty()) {
            auto* copy = section->findChild<MetadataCopyButton*>(QStringLiteral("copy:Copy Text"));
            ASSERT_TRUE(copy);
            // Segments are joined with a blank line between them, in their stored order.
            EXPECT_EQ(copy->text(), QStringLiteral("first\n\nsecond"));
        }
        if (c.columns) {
            auto* grid = section->findChild<QWidget*>(QStringLiteral("colors.grid"));
            ASSERT_TRUE(grid);
            EXPECT_EQ(grid->property("columns").toInt(), c.columns);
        }
        harness.document->setSelection({});
    }
    (void)id;
}

TEST(InspectorPanelSections, PickingASwatchMovesTheDetailLine)
{
    InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("x"))) });
    const QUuid element = harness.document->elements().front().id;
    MetadataOutput output;
    // The shares are picked to show that percentages are cut off and not rounded: 0.426 reads 42%,
    // and 0.0049 reads 0%.
    output.colors = { inspectorColour(QStringLiteral("#1A2B3C"), 0.426), inspectorColour(QStringLiteral("#000000"), 0.5),
                      inspectorColour(QStringLiteral("#FFFFFF"), 0.0049) };
    harness.model->setItems({ inspectorItem(element, MetadataKind::Image, { inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Succeeded, output) }) });
    harness.document->setSelection({ element });
    // The first colour in the list is the one shown at the start, not the one with the largest
    // share, since #000000 has 0.5.
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("colors.detail"))->text(), QStringLiteral("#1A2B3C \u00B7 42%"));
    harness.press(QStringLiteral("swatch:#FFFFFF"));
    // The label is looked up again after the press, because picking a swatch may replace the
    // widgets.
    EXPECT_EQ(harness.find<QLabel>(QStringLiteral("colors.detail"))->text(), QStringLiteral("#FFFFFF \u00B7 0%"));
    EXPECT_TRUE(harness.find(QStringLiteral("swatch:#FFFFFF"))->property("selectedSwatch").toBool());
    // The copy button has to follow the picked swatch too, otherwise it would still hand over the
    // first colour.
    EXPECT_EQ(harness.find<MetadataCopyButton>(QStringLiteral("copy:Copy HEX"))->text(), QStringLiteral("#FFFFFF"));
}

TEST(InspectorPanelSections, ShowTextRegionsHighlightsEveryBoxAndFramesTheElement)
{
    InspectorPanelHarness harness({ CanvasElement(QPointF(500, 500), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("x"))) });
    const QUuid element = harness.document->elements().front().id;
    MetadataOutput text;
    // The middle segment has no box, so three segments must give two highlight boxes, in segment
    // order.
    text.text = { MetadataText { 0, QStringLiteral("a"), std::vector<double> { 0, 0, 0.5, 0.5 }, std::nullopt, std::nullopt },
                  MetadataText { 1, QStringLiteral("b"), std::nullopt, std::nullopt, std::nullopt },
                  MetadataText { 2, QStringLiteral("c"), std::vector<double> { 0.5, 0.5, 0.5, 0.5 }, std::nullopt, std::nullopt } };
    harness.model->setItems({ inspectorItem(element, MetadataKind::Image, { inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, text) }) });
    harness.document->setSelection({ element });
    auto* toggle = harness.find<QAbstractButton>(QStringLiteral("section.regions"));
    ASSERT_TRUE(toggle);
    toggle->click();
    // The highlight may be set after click() has returned, so the test waits for it before reading
    // the boxes and the camera.
    ASSERT_TRUE(processEventsUntil([&] { return harness.document->metadataHighlight().has_value(); }));
    EXPECT_EQ(harness.document->metadataHighlight()->boxes, (QList<QList<double>> { { 0, 0, 0.5, 0.5 }, { 0.5, 0.5, 0.5, 0.5 } }));
    // The camera moves to the element's centre: 500 + 200 / 2 = 600 across and 500 + 100 / 2 = 550
    // down.
    EXPECT_EQ(harness.document->camera().position, QPointF(600, 550));
    EXPECT_TRUE(harness.panel->showRegions());
}

TEST(InspectorPanelSections, PromotingTwiceAddsTwoDeclaredFonts)
{
    LinkCardData link;
    link.url = QUrl(QStringLiteral("https://example.com/page"));
    link.title = QStringLiteral("Page");
    InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::link(link)) });
    const QUuid board = QUuid::createUuid();
    // The document needs a board id before anything is promoted, because the source reference
    // checked at the end is made from the board and the element together.
    harness.document->attach(board);
    const QUuid element = harness.document->elements().front().id;
    TypographyObservation observation;
    observation.family = QStringLiteral("Inter");
    observation.stylesheet = QStringLiteral("https://example.com/site.css");
    // The only source is a file on the local disk. Promotion must not read it, so the font ends up
    // with a family name and no faces.
    observation.sources = { QStringLiteral("file:///home/user/.fonts/secret.ttf") };
    observation.evidenceLevel = QStringLiteral("declared");
    MetadataOutput output;
    output.typography = std::vector<TypographyObservation> { observation };
    output.text = { MetadataText { 0, QStringLiteral("Page text"), std::nullopt, std::nullopt, std::nullopt } };
    harness.model->setItems({ inspectorItem(element, MetadataKind::Link, { inspectorRecord(QStringLiteral("link.general"), MetadataJobState::Succeeded, output) }) });
    harness.document->setSelection({ element });
    ASSERT_TRUE(harness.find(QStringLiteral("typography.add")));
    harness.press(QStringLiteral("typography.add"));
    // The first promotion goes through the button and the second calls the method directly.
    // Promoting the same observation again adds another element and does not reuse the first.
    harness.panel->promote(observation, *harness.model->item(element));
    QList<FontElementData> fonts;
    for (const CanvasElement& e : harness.document->elements()) {
        if (const FontElementData* font = e.kind.fontData())
            fonts.push_back(*font);
    }
    ASSERT_EQ(fonts.size(), 2);
    for (const FontElementData& font : fonts) {
        EXPECT_EQ(font.family, QStringLiteral("Inter"));
        EXPECT_TRUE(font.faces.isEmpty()) << "the local file was never read";
        // The font records the address of the page it was seen on, taken from the link, and not
        // that of the stylesheet.
        EXPECT_EQ(font.sourceURL, std::optional(QStringLiteral("https://example.com/page")));
        EXPECT_EQ(font.sourceReferenceID, std::optional(MetadataFontPromotion::sourceReference(board, element)));
    }
}

TEST(InspectorPanelSections, PromotingALinkedFontFileAddsTheRealFontOrTheDeclaredOne)
{
    // The test needs this system font in place. The same bytes are served by the test server and
    // later compared with what the font element stores.
    const QByteArray dejaVu = readFileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // The handler captures by reference, so the font bytes are declared before the server and
    // outlive it. Any path other than the one font file gets a 404.
    TestHttpServer server(
        [&](const TestHttpServer::Request& request) {
            if (request.path == "/f/DejaVuSans.ttf")
                return TestHttpServer::Reply{200, {{"Content-Type", "font/ttf"}}, dejaVu};
            return TestHttpServer::text(404, "gone", "text/plain");
        },
        true);
    server.admit();
    const QString host = QStringLiteral("test.example"); // a name the server's certificate holds
    // The fetcher is given the test server's certificate file and a pin for the host name, so a
    // request for that name ends up at this server. The override would last beyond this test, so
    // the final line clears it.
    FontFetch::setNetworkForTesting(server.caFile(), {server.resolvePin(host)});

    struct Case {
        const char* name;
        QString path;
        bool loaded;
    };
    const Case cases[] = {
        {"a font file", QStringLiteral("/f/DejaVuSans.ttf"), true},
        {"a missing file", QStringLiteral("/f/Missing.ttf"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkCardData link;
        link.url = QUrl(QStringLiteral("https://example.com/page"));
        link.title = QStringLiteral("Page");
        InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::link(link)) });
        const QUuid board = QUuid::createUuid();
        harness.document->attach(board);
        const QUuid element = harness.document->elements().front().id;
        TypographyObservation observation;
        observation.family = QStringLiteral("Site Sans");
        observation.stylesheet = QStringLiteral("https://example.com/site.css");
        observation.sources = { server.urlAt(host, c.path).toString() };
        observation.evidenceLevel = QStringLiteral("declared");
        MetadataOutput output;
        output.typography = std::vector<TypographyObservation> { observation };
        harness.model->setItems({ inspectorItem(element, MetadataKind::Link, { inspectorRecord(QStringLiteral("link.general"), MetadataJobState::Succeeded, output) }) });
        // promote() is called directly with the item, so this test needs no selection and no
        // typography button.
        harness.panel->promote(observation, *harness.model->item(element));
        // Collects the fonts anew on each call, because the wait below has to see elements added
        // after the promotion began.
        const auto fonts = [&] {
            QList<FontElementData> found;
            for (const CanvasElement& e : harness.document->elements()) {
                if (const FontElementData* font = e.kind.fontData())
                    found.push_back(*font);
            }
            return found;
        };
        // The element appears only once the fetch has ended. A failed fetch must add one as well,
        // otherwise the 404 case would time out here.
        ASSERT_TRUE(processEventsUntil([&] { return !fonts().isEmpty(); }));
        const FontElementData font = fonts().front();
        EXPECT_EQ(font.sourceURL, std::optional(QStringLiteral("https://example.com/page")));
        EXPECT_EQ(font.sourceReferenceID, std::optional(MetadataFontPromotion::sourceReference(board, element)));
        if (c.loaded) {
            // Asserted because the checks below read the first face, which does not exist in an
            // empty list.
            ASSERT_FALSE(font.faces.isEmpty()) << "the linked file was loaded";
            // The name comes out of the font file itself and not from the observation, whose
            // family is "Site Sans". That shows the file was really parsed.
            EXPECT_EQ(font.faces.front().postScriptName, QStringLiteral("DejaVuSans"));
            EXPECT_EQ(font.bytes(font.faces.front().hash), std::optional(dejaVu));
        } else {
            EXPECT_EQ(font.family, QStringLiteral("Site Sans"));
            EXPECT_TRUE(font.faces.isEmpty());
            // When the file cannot be fetched, the observed family and evidence level are kept and
            // the font simply has no faces.
            EXPECT_EQ(font.evidenceLevel, QStringLiteral("declared"));
        }
    }
    FontFetch::setNetworkForTesting(QString(), {});
}

TEST(InspectorFieldList, HiddenKeysSensitiveGroupAndCopy)
{
    MetadataOutput output;
    // Keys are compared with their case: "etag" is hidden and "ETag" is shown. "checked" is hidden
    // even though it is marked sensitive, so two of the four fields stay visible, "ETag" and
    // "owner".
    output.fields = { MetadataField { QStringLiteral("etag"), QStringLiteral("ETag"), QStringLiteral("x"), std::nullopt, false },
                      MetadataField { QStringLiteral("ETag"), QStringLiteral("Case"), QStringLiteral("shown"), std::nullopt, false },
                      MetadataField { QStringLiteral("checked"), QStringLiteral("Checked"), QStringLiteral("y"), std::nullopt, true },
                      MetadataField { QStringLiteral("owner"), QStringLiteral("Owner"), QStringLiteral("Ada\nLovelace"), std::nullopt, true } };
    MetadataRecord hiddenOnly = inspectorRecord(QStringLiteral("link.fetch"), MetadataJobState::Succeeded, MetadataOutput {});
    // Both fields taken here have hidden keys, so this record has output but nothing to list.
    hiddenOnly.output.edit().fields = { output.fields[0], output.fields[2] };
    MetadataRecord errorOnly = inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Failed);
    errorOnly.error = QStringLiteral("This content cannot be read by this processor.");
    const MetadataItem item = inspectorItem(QUuid::createUuid(), MetadataKind::Image,
        { inspectorRecord(QStringLiteral("image.properties"), MetadataJobState::Succeeded, output), hiddenOnly, errorOnly,
          inspectorRecord(QStringLiteral("image.palette"), MetadataJobState::Running) });
    // Of the four records two remain: the one with visible fields and the one with an error. The
    // record with only hidden fields and the running one with no result are dropped, and the order
    // is kept.
    const auto listed = MetadataDetailsContent::records(item);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].processor, QStringLiteral("image.properties"));
    EXPECT_EQ(listed[1].processor, QStringLiteral("image.ocr"));
    EXPECT_EQ(MetadataDetailsContent::visibleFields(output).size(), 2u);

    MetadataDetailsContent list(item);
    // Field widgets are named after the exact key, so the two spellings can be told apart by name.
    EXPECT_TRUE(list.findChild<QWidget*>(QStringLiteral("field:ETag")));
    EXPECT_FALSE(list.findChild<QWidget*>(QStringLiteral("field:etag")));
    QWidget* group = list.findChild<QWidget*>(QStringLiteral("details.sensitive"));
    ASSERT_TRUE(group);
    EXPECT_TRUE(inspectorTexts(&list).contains(QStringLiteral("This content cannot be read by this processor.")));

    QWidget* owner = list.findChild<QWidget*>(QStringLiteral("field:owner"));
    ASSERT_TRUE(owner);
    auto* value = owner->findChild<QLabel*>(QStringLiteral("field.value"));
    // Known text is put on the clipboard first, so the comparison further down shows that the Copy
    // action really wrote to it.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Emitting the signal stands in for a right click. The menu it opens is a child of the value
    // label and is found there.
    Q_EMIT value->customContextMenuRequested(QPoint(1, 1));
    auto* menu = value->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Copy"));
    menu->actions().front()->trigger();
    // The copied value keeps its line break, whatever the label does to display it.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Ada\nLovelace"));
    menu->close();
}

TEST(InspectorCopyButton, TheCheckMarkEndsPointNineSecondsAfterTheFirstPress)
{
    // The button shares this clock, so the test moves time by hand and needs no real waiting.
    auto clock = std::make_shared<ManualClock>();
    MetadataCopyButton button(QStringLiteral("#FF0000"), QStringLiteral("Copy HEX"), clock);
    button.click();
    EXPECT_TRUE(button.copied());
    EXPECT_EQ(button.symbol(), QStringLiteral("checkmark"));
    clock->advance(0.5);
    // The second press comes at 0.5 s and must not restart the timer. The mark is still there at
    // 0.5 + 0.39 = 0.89 s and gone at 0.91 s, whereas a restart would have kept it until 1.4 s.
    button.click();
    clock->advance(0.39);
    EXPECT_TRUE(button.copied());
    clock->advance(0.02);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.symbol(), QStringLiteral("doc.on.doc"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("#FF0000"));
}

TEST(InspectorTextReader, ListsMatchesRevealsAndCopiesEverything)
{
    MetadataOutput output;
    output.text = { MetadataText { 0, QStringLiteral("QUORVEL 2024"), std::vector<double> { 0, 0, 1, 0.5 }, std::nullopt, std::nullopt },
                    MetadataText { 1, QStringLiteral("caf\u00E9"), std::nullopt, std::nullopt, std::nullopt },
                    MetadataText { 2, QStringLiteral("third line"), std::nullopt, std::nullopt, std::nullopt } };
    // Stays empty until the reader calls back with a segment, so the final check tells "never
    // revealed" apart from ordinal 0.
    std::optional<int> revealed;
    MetadataTextReader reader(inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, output),
                              [&](const MetadataText& text) { revealed = text.ordinal; });
    reader.show();
    struct Case {
        QString query;
        QList<int> ordinals;
    };
    // Matching ignores case but not accents, so "cafe" misses "café". An E followed by a combining
    // accent does match the single é, so both forms are treated as equal. The query is not
    // trimmed: a lone space finds the two segments that contain one. An empty query lists them
    // all.
    const Case cases[] = { { QString(), { 0, 1, 2 } }, { QStringLiteral("quorvel"), { 0 } }, { QStringLiteral("cafe"), {} },
                           { QStringLiteral("CAFE\u0301"), { 1 } }, { QStringLiteral(" "), { 0, 2 } }, { QStringLiteral("zzz"), {} } };
    for (const Case& c : cases) {
        reader.setQuery(c.query);
        QList<int> ordinals;
        for (const MetadataText& segment : reader.matchingSegments())
            ordinals.push_back(segment.ordinal);
        EXPECT_EQ(ordinals, c.ordinals) << c.query.toStdString();
    }
    // The query is still "zzz", which matches nothing, so this shows that copying takes the full
    // text and not the filtered list.
    reader.copyText();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("QUORVEL 2024\n\ncaf\u00E9\n\nthird line"));
    // The filter is cleared first, since a segment that is not listed has no row to carry a reveal
    // button. Of the three segments only the first has a box, hence exactly one button.
    reader.setQuery(QString());
    EXPECT_EQ(reader.findChildren<ImmediateButton*>(QStringLiteral("reader.reveal")).size(), 1);
    reader.findChild<ImmediateButton*>(QStringLiteral("reader.reveal"))->click();
    EXPECT_EQ(revealed, std::optional(0));
    // Revealing a segment also closes the reader.
    EXPECT_FALSE(reader.isVisible());
}

TEST(InspectorContextReview, TheSmallestLimitTruncatesAndCancelLeavesTheClipboard)
{
    MetadataOutput output;
    // Forty segments of 38 or 39 characters come to 10 × 38 + 30 × 39 = 1550 bytes before any
    // header, well over the limit of 1000 set below, so the context has to be cut.
    for (int i = 0; i < 40; ++i)
        output.text.push_back(MetadataText { i, QStringLiteral("segment number %1 with some words in it").arg(i), std::nullopt, std::nullopt, std::nullopt });
    std::vector<MetadataItem> items { inspectorItem(QUuid::createUuid(), MetadataKind::Image,
                                                    { inspectorRecord(QStringLiteral("image.ocr"), MetadataJobState::Succeeded, output) }) };
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    {
        MetadataContextReview review(items);
        review.setBudget(1000);
        const QString context = review.context();
        // The limit is counted in UTF-8 bytes and not in QString characters. The header and the
        // truncation marker both count towards it.
        EXPECT_LE(context.toUtf8().size(), 1000);
        EXPECT_TRUE(context.startsWith(AgentContextBuilder::header));
        EXPECT_TRUE(context.endsWith(AgentContextBuilder::truncationMarker));
        // The footer gives the size of the context after cutting, so it has to agree with the text
        // that would be copied.
        EXPECT_EQ(review.footerText(), QStringLiteral("%1 bytes \u00B7 1 sources").arg(context.toUtf8().size()));
        // The cancel button is clicked after a context has been built, which shows that building
        // it alone does not touch the clipboard.
        review.findChild<ImmediateButton*>(QStringLiteral("context.cancel"))->click();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    }
    // A second review is made for the copy path, because the first one was already cancelled and
    // ended with its block.
    MetadataContextReview review(items);
    review.setBudget(1000);
    review.show();
    // Copying writes the cut context and then closes the review, as the last check confirms.
    review.copy();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(AgentContextBuilder::header));
    EXPECT_LE(QApplication::clipboard()->text().toUtf8().size(), 1000);
    EXPECT_FALSE(review.isVisible());
}

TEST(InspectorPanelTrace, ExpandingDetailsCompletesOnTheDetailsProbe)
{
    TempFolder folder;
    const QString flag = folder.file(QStringLiteral("flag"));
    const QString output = folder.file(QStringLiteral("out.jsonl"));
    // The flag file has no content. It is created before the trace is configured with its path.
    writeFileBytes(flag, QByteArray());
    MetadataLatencyTrace::configureForTesting(flag, output, {});
    InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("x"))) });
    const QUuid element = harness.document->elements().front().id;
    // The failed record and its error text give the details something to list. Without that there
    // would be no details row to press.
    MetadataRecord failed = inspectorRecord(QStringLiteral("note.text"), MetadataJobState::Failed);
    failed.error = QStringLiteral("This content cannot be read by this processor.");
    harness.model->setItems({ inspectorItem(element, MetadataKind::Note, { failed }) });
    harness.document->setSelection({ element });
    // Details start closed so that pressing the row opens them. If they were already open, the
    // press would close them and the recorded action would be a different one.
    harness.panel->setDetailsVisible(false);
    // The input event has to be recorded before the press, because it is what the traced action is
    // measured from.
    MetadataLatencyTrace::recordInputEvent(MetadataLatencyTrace::InputEvent::Kind::LeftMouseDown, MetadataLatencyTrace::now());
    harness.press(QStringLiteral("inspector.detailsRow"));
    EXPECT_TRUE(harness.panel->detailsVisible());
    // Painting is forced at once, so the probe in the details can complete the trace without
    // waiting for a normal repaint.
    harness.panel->repaint();
    // The output file is read only when no trace is pending, because before that the line may not
    // have been written.
    ASSERT_TRUE(processEventsUntil([&] { return !MetadataLatencyTrace::hasPending(); }));
    const QByteArray line = readFileBytes(output);
    EXPECT_TRUE(line.contains("\"action\":\"Expand details\""));
    EXPECT_TRUE(line.contains("\"surface\":\"details\""));
    // Empty settings turn the test configuration off again, so that later tests do not write into
    // a folder that is gone.
    MetadataLatencyTrace::configureForTesting({}, {}, {});
}

TEST(InspectorFieldList, ValuesAndFailuresAreShownAsAPersonReadsThem)
{
    MetadataOutput image;
    // Both fields hold raw values that the list has to translate: "0" under "alpha" becomes "No",
    // and the track type "vide" becomes "Video".
    image.fields = { MetadataField { QStringLiteral("alpha"), QStringLiteral("Has Alpha"), QStringLiteral("0"), 0.0, false },
                     MetadataField { QStringLiteral("track.0.type"), QStringLiteral("Track 1"), QStringLiteral("vide"), std::nullopt, false } };
    MetadataRecord general = inspectorRecord(QStringLiteral("link.general"), MetadataJobState::Unavailable);
    // The stored message is an internal one. The list must show the text that errorText gives for
    // it and never the message itself.
    general.error = MetadataQueue::dependencyUnavailableMessage;
    const MetadataItem item = inspectorItem(QUuid::createUuid(), MetadataKind::Image,
        { inspectorRecord(QStringLiteral("image.properties"), MetadataJobState::Succeeded, image), general });
    MetadataDetailsContent list(item);
    const QStringList texts = inspectorTexts(&list);
    EXPECT_TRUE(texts.contains(QStringLiteral("No"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Video")));
    // Finding the translated text is not enough, so the raw values are also checked to be absent
    // and cannot be shown next to it.
    EXPECT_FALSE(texts.contains(QStringLiteral("0")));
    EXPECT_FALSE(texts.contains(QStringLiteral("vide")));
    EXPECT_FALSE(texts.contains(MetadataQueue::dependencyUnavailableMessage));
    EXPECT_TRUE(texts.contains(MetadataInfoPresentation::errorText(MetadataQueue::dependencyUnavailableMessage)));

    // "Copy" still hands over the value as stored.
    auto* value = list.findChild<QWidget*>(QStringLiteral("field:alpha"))->findChild<QLabel*>(QStringLiteral("field.value"));
    Q_EMIT value->customContextMenuRequested(QPoint(1, 1));
    auto* menu = value->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    menu->actions().front()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("0"));
    menu->close();
}

TEST(InspectorPanelDetails, NotesAndPalettesShowTheirSectionsWithoutAnEmptyDetailsRow)
{
    InspectorPanelHarness harness({ CanvasElement(QPointF(0, 0), QSizeF(200, 100), 0, CanvasElementKind::note(QStringLiteral("Buy paint"))) });
    const QUuid element = harness.document->elements().front().id;
    MetadataOutput text;
    // The record has text but no fields and no error, so it yields a section while leaving the
    // details with nothing to list. The provenance set below does not count as a detail either.
    text.text = { MetadataText { 0, QStringLiteral("Buy paint"), std::nullopt, std::nullopt, std::nullopt } };
    text.provenance = QStringLiteral("User Added");
    harness.model->setItems({ inspectorItem(element, MetadataKind::Note,
        { inspectorRecord(QStringLiteral("note.text"), MetadataJobState::Succeeded, text) }) });
    harness.document->setSelection({ element });
    // Details are switched on explicitly, so their absence below comes from having nothing to list
    // and not from being collapsed.
    harness.panel->setDetailsVisible(true);
    QWidget* column = harness.panel->contentColumn();
    EXPECT_TRUE(inspectorTexts(column).contains(QStringLiteral("Buy paint")));
    EXPECT_FALSE(column->findChild<QWidget*>(QStringLiteral("inspector.detailsRow")));
    EXPECT_FALSE(column->findChild<QWidget*>(QStringLiteral("metadata.details")));
}
