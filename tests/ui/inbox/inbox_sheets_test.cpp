// The Waiting Room screen's sheets over a real workspace: the destination
// sheet files the screen's shown selection through the screen, Cancel files
// nothing, and the detail sheet opens for the previewed item and clears it
// when it closes.
#include "inbox_view_fixture.h"

#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_destination_picker.h"
#include "ui/inbox/inbox_detail.h"
#include "ui/inbox/inbox_sheets.h"

#include <QLabel>
#include <QTest>

namespace quorvel::testing {
namespace {

class InboxScreenSheets : public InboxViewFixture {
protected:
    // Call this before boardButton(), which reads the pointer set here, and before asking the view
    // for a sheet, so that something is there to open it.
    InboxSheets& makeSheets()
    {
        InboxDetail::Options options;
        options.registry = registry.get();
        // The detail sheet finds metadata stores through the same registry as the fixture, so both
        // work on the same workspace.
        options.storeLookup = [this](const QUuid& id) { return registry->metadataStore(id); };
        sheets = new InboxSheets(makeView(), options);
        return *sheets;
    }

    // Needs an open picker. A title without a button fails the test and gives null.
    QuorvelButton* boardButton(const QString& title)
    {
        for (QuorvelButton* button : sheets->picker()->boardButtons()) {
            if (button->text() == title)
                return button;
        }
        ADD_FAILURE() << "no board " << title.toStdString();
        return nullptr;
    }

    InboxSheets* sheets = nullptr;
};

TEST_F(InboxScreenSheets, MoveToBoardFilesTheShownSelectionAndUndoBringsItBack)
{
    captureText(QStringLiteral("first thought"));
    captureText(QStringLiteral("second thought"));
    captureText(QStringLiteral("third thought"));
    makeSheets();
    const QUuid first = idOf(QStringLiteral("first thought"));
    const QUuid second = idOf(QStringLiteral("second thought"));
    view->setSelection(InboxSelection({first, second}));
    // No item is passed, so the request is about the selection set above; false asks for a move,
    // which the sheet's title confirms.
    view->requestDestinations(false);
    ASSERT_NE(sheets->picker(), nullptr);
    EXPECT_TRUE(sheets->picker()->isVisible());
    EXPECT_EQ(sheets->picker()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheets->picker()->titleLabel()->text(), QStringLiteral("Move to Board"));

    QTest::mouseClick(boardButton(QStringLiteral("Moodboard")), Qt::LeftButton);
    // The sheet may go away only while events run, so the test waits for the pointer to clear
    // instead of reading it right after the click.
    EXPECT_TRUE(processEventsUntil([&] { return sheets->picker() == nullptr; })) << "the sheet closes after the choice";
    EXPECT_FALSE(view->showDestinations());
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Moved 2 references to Moodboard"));
    EXPECT_TRUE(processEventsUntil([&] { return view->lastDestination() == std::optional(moodboard); }));
    // A set counts different ids, so one item filed twice would give 1 here, not 2.
    QSet<QUuid> filed;
    for (const CanvasElement& element : elementsOf(moodboard))
        filed.insert(element.id);
    EXPECT_EQ(filed.size(), 2);
    EXPECT_EQ(elementsOf(inbox).size(), 1);

    // One undo takes back the whole filing: the one item left plus the two returned make three.
    model->undo();
    settle();
    EXPECT_EQ(elementsOf(inbox).size(), 3);
    EXPECT_TRUE(elementsOf(moodboard).isEmpty());
}

TEST_F(InboxScreenSheets, CancelFilesNothingAndTellsTheScreen)
{
    captureText(QStringLiteral("kept here"));
    makeSheets();
    // Nothing is selected in this test; the item is named in the request itself, and true asks for
    // a copy.
    view->requestDestinations(true, idOf(QStringLiteral("kept here")));
    ASSERT_NE(sheets->picker(), nullptr);
    EXPECT_TRUE(sheets->picker()->copy());
    EXPECT_TRUE(view->showDestinations());
    QTest::mouseClick(sheets->picker()->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sheets->picker() == nullptr; }));
    EXPECT_FALSE(view->showDestinations());
    // A filing queued by mistake gets the time to finish here, so the counts below would show it.
    settle();
    EXPECT_EQ(elementsOf(inbox).size(), 1);
    EXPECT_TRUE(elementsOf(moodboard).isEmpty());
}

TEST_F(InboxScreenSheets, TheDetailSheetOpensForThePreviewedItemAndClearsItOnClose)
{
    captureText(QStringLiteral("#abc, 112233\n445566"));
    makeSheets();
    // This is the single capture, so the first item is the palette.
    const QUuid palette = model->items().first().id;
    view->openDetail(palette);
    ASSERT_NE(sheets->detail(), nullptr);
    EXPECT_TRUE(sheets->detail()->isVisible());
    EXPECT_EQ(sheets->detail()->element().id, palette);
    EXPECT_EQ(view->previewID(), std::optional(palette));
    // The sheet is visible before its document is there, so the test waits for the document before
    // it presses Done.
    ASSERT_TRUE(processEventsUntil([&] { return sheets->detail()->document() != nullptr; }));
    QTest::mouseClick(sheets->detail()->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sheets->detail() == nullptr; }));
    // With the preview cleared, the screen no longer counts the item as open.
    EXPECT_EQ(view->previewID(), std::nullopt);
}

} // namespace
} // namespace quorvel::testing
