// The connect window: its rows for every state, the footer, the sharing card
// and its boards popover, over a real coordinator and fake assistants.
#include "ai/ai_write_fixture.h"
#include "ai/connect/connect_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/ai_connect_view.h"
#include "ui/app/ai_sharing_card.h"
#include "ui/controls/quorvel_button.h"
#include "ui/workspace/ai_changes_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include "platform/dates.h"
#include "ui/controls/elided_label.h"

namespace quorvel::testing {
namespace {

using Model = QuorvelMCPConnectModel;

// Puts a connect view on a real coordinator that shares the write fixture's stores and clock. The
// constructor prepares the coordinator only; each test makes its own view with makeView(), after
// it has written the fake assistant scripts it needs.
class ConnectViewTest : public AIWriteFixture {
protected:
    ConnectViewTest()
    {
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("b.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        // Whatever workspace is asked for, the answer is the write fixture's one index, read at
        // the time of the call.
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->configure(workspaceStore.get());
    }
    ~ConnectViewTest() override
    {
        // The view was built on a reference to the coordinator, so it has to go first.
        view.reset();
        coordinator.reset();
    }

    // Builds the model and the view, with the desktop services replaced by ones a test can watch:
    // copied text is appended to `copied`, opening a URL reports success and opens nothing, and
    // the Cursor check reads the `cursor` flag at each call, so a test can change it later. The
    // view stays owned by the fixture, and a second call would destroy the first view, leaving its
    // reference dangling.
    AIConnectView& makeView(QuorvelMCPConnector connector, QuorvelClaudeDesktop desktop = {})
    {
        Model::Desktop services;
        services.copyText = [this](const QString& text) { copied.append(text); };
        services.openUrl = [](const QUrl&) { return true; };
        services.cursorInstalled = [this] { return cursor; };
        auto model = std::make_unique<Model>(std::move(connector), std::move(desktop), clock, services);
        view = std::make_unique<AIConnectView>(*coordinator, std::move(model));
        return *view;
    }
    // Clears both locations, so the Claude Desktop row reads as not installed even on a machine
    // that has the application.
    static QuorvelClaudeDesktop desktopWithout()
    {
        QuorvelClaudeDesktop desktop;
        desktop.appURL.reset();
        desktop.bundleURL.reset();
        return desktop;
    }
    // The result of the save is ignored: a picture that could not be written does not fail the
    // test.
    void shoot(QWidget* widget, const QString& name)
    {
        saveTestShot(widget->grab().toImage(), QStringLiteral("connect/") + name);
    }
    // Waits up to 60 seconds, twice the usual limit, since the checks run assistants as real
    // processes. The event loop turns meanwhile, which lets their results reach the model.
    static bool settle(const std::function<bool()>& done) { return processEventsUntil(done, std::chrono::seconds(60)); }

    ConnectFixture connect;
    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    std::unique_ptr<AIConnectView> view;
    QStringList copied;
    bool cursor = false;
};

// The view is neither shown nor given any events here, so its rows are read before a check has
// answered.
TEST_F(ConnectViewTest, BeforeTheFirstCheckEveryRowIsChecking)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    for (QuorvelMCPClient client : allClients()) {
        const AIAppRowContent row = shown.clientRowContent(client);
        EXPECT_EQ(row.detail, QStringLiteral("Checking\u2026"));
        EXPECT_EQ(row.trailing.kind, AIAppRowContent::Trailing::Kind::spinner);
        EXPECT_EQ(row.menuTexts(), QStringList{QStringLiteral("Copy Setup Command")});
    }
    const AIAppRowContent desktop = shown.claudeDesktopRowContent();
    EXPECT_EQ(desktop.detail, QStringLiteral("Checking\u2026"));
    // Unlike the client rows, the desktop row shows no spinner while it waits; its detail text
    // alone says so.
    EXPECT_EQ(desktop.trailing.kind, AIAppRowContent::Trailing::Kind::none);
    EXPECT_EQ(desktop.menuTexts(), QStringList{QStringLiteral("Copy JSON Config")});
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Connect an app to get started."));
}

// Works in two parts. The table feeds hand-made row values to the view's static text functions,
// which need neither a view nor a process. After it, a broken codex and a working claude are run
// through a real model, to follow one row through a failure and the other through a whole
// connection.
TEST_F(ConnectViewTest, ClientRowsSayWhereEachAssistantStands)
{
    using Status = QuorvelMCPClientStatus;
    using Kind = AIAppRowContent::Trailing::Kind;
    // Each row value holds the status, the busy flag, an optional warning, and the path of a
    // broken extra copy. The connected status appears twice: without a warning it reads "For all
    // your projects", while with a broken copy the path takes over the detail and the warning
    // becomes the tooltip.
    const struct {
        Model::Row row;
        QString detail;
        QString tooltip;
        bool triangle;
        Kind trailing;
        QString trailingText;
        QStringList menu;
    } cases[] = {
        {{Status::notInstalled(), false, {}, {}}, QStringLiteral("Not found on this computer"), QStringLiteral("Not found on this computer"), false,
         Kind::label, QStringLiteral("Not installed"), {QStringLiteral("Copy Setup Command")}},
        {{Status::notConnected(), false, {}, {}}, QStringLiteral("Found on this computer"), QStringLiteral("Found on this computer"), false,
         Kind::primaryButton, QStringLiteral("Connect"), {QStringLiteral("Copy Setup Command")}},
        {{Status::connected(), false, {}, {}}, QStringLiteral("For all your projects"), QStringLiteral("For all your projects"), false, Kind::label,
         QStringLiteral("Connected"), {QStringLiteral("Copy Setup Command"), QStringLiteral("—"), QStringLiteral("Reconnect"), QStringLiteral("Remove")}},
        {{Status::connected(), false, QStringLiteral("Using ~/.local/bin/claude. …"), QStringLiteral("/usr/local/bin/claude")},
         QStringLiteral("Broken extra copy at /usr/local/bin/claude"), QStringLiteral("Using ~/.local/bin/claude. …"), true, Kind::label,
         QStringLiteral("Connected"), {QStringLiteral("Copy Setup Command"), QStringLiteral("—"), QStringLiteral("Reconnect"), QStringLiteral("Remove")}},
        {{Status::needsUpdate(), false, {}, {}}, QStringLiteral("Points to an old copy of Quorvel"), QStringLiteral("Points to an old copy of Quorvel"),
         false, Kind::primaryButton, QStringLiteral("Update"), {QStringLiteral("Copy Setup Command")}},
        {{Status::unknown(QString()), false, {}, {}}, QStringLiteral("Couldn't check the connection"), QStringLiteral("Couldn't check the connection"), true,
         Kind::primaryButton, QStringLiteral("Connect"), {QStringLiteral("Copy Setup Command")}},
        {{Status::unknown(QStringLiteral("config locked")), false, {}, {}}, QStringLiteral("Couldn't check: config locked"),
         QStringLiteral("Couldn't check: config locked"), true, Kind::primaryButton, QStringLiteral("Connect"), {QStringLiteral("Copy Setup Command")}},
        {{Status::broken(QStringLiteral("~/.local/bin/codex"), QStringLiteral("boom")), false, {}, {}}, QStringLiteral("~/.local/bin/codex won't start"),
         QStringLiteral("~/.local/bin/codex: boom\nUse \u22EF \u203A Copy Reinstall Command to fix it."), true, Kind::label, QStringLiteral("Won't start"),
         {QStringLiteral("Copy Setup Command"), QStringLiteral("Copy Reinstall Command")}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.detail.toStdString());
        EXPECT_EQ(AIConnectView::detail(item.row), item.detail);
        Model::Row row = item.row;
        // The tooltip has three sources in falling order: the row's warning, the help text for its
        // status, then the detail itself. The "won't start" case has no warning, so its two-line
        // tooltip must come from helpText().
        const std::optional<QString> help = row.warning ? row.warning : AIConnectView::helpText(row);
        EXPECT_EQ(help.value_or(item.detail), item.tooltip);
    }
    // Drive real rows through a fake assistant for the table's live parts.
    ConnectFixture::writeScript(connect.bin() + QStringLiteral("/codex"), QStringLiteral("#!/bin/sh\necho boom >&2\nexit 1\n"));
    // This assistant answers properly while codex prints "boom" and exits with 1, so one refresh
    // yields both a broken row and one that can be connected.
    connect.writeFakeClaude(connect.bin());
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    // Both conditions matter: a row read before the refresh has ended, or before codex has a
    // status, could still say it is checking.
    ASSERT_TRUE(settle([&] { return !shown.model().refreshing() && shown.model().row(QuorvelMCPClient::codex).status; }));
    const AIAppRowContent codex = shown.clientRowContent(QuorvelMCPClient::codex);
    EXPECT_EQ(codex.detail, connect.bin() + QStringLiteral("/codex won't start"));
    EXPECT_TRUE(codex.warning);
    EXPECT_EQ(codex.trailing.text, QStringLiteral("Won't start"));
    EXPECT_EQ(codex.menuTexts(), (QStringList{QStringLiteral("Copy Setup Command"), QStringLiteral("Copy Reinstall Command")}));
    // Entry 1 is Copy Reinstall Command, as the line above checks. Its action goes through the
    // copyText service, so the command lands in `copied` and the real clipboard is left alone.
    codex.menu[1].action();
    EXPECT_EQ(copied, QStringList{QStringLiteral("npm install -g @openai/codex")});
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Copied. Run it in a terminal, then come back to Quorvel."));

    // This is the live row widget, not a copy of its content, so the same pointer shows each later
    // state: found, busy, then connected.
    AIAppRow* claude = shown.clientRow(QuorvelMCPClient::claude);
    EXPECT_EQ(claude->detailLabel()->text(), QStringLiteral("Found on this computer"));
    // The trailing place can hold a label instead of the button, so the test stops here unless the
    // button it is about to click is the widget on show.
    ASSERT_EQ(claude->trailingWidget(), claude->trailingButton());
    EXPECT_EQ(claude->trailingButton()->text(), QStringLiteral("Connect"));
    shoot(&shown, QStringLiteral("connect_window_found.png"));
    QTest::mouseClick(claude->trailingButton(), Qt::LeftButton);
    // Nothing waits between the click and these two checks, so the row has to turn busy within the
    // click itself. The disabled button is what keeps a second click from starting another
    // connection.
    EXPECT_TRUE(claude->spinnerShown());
    EXPECT_FALSE(claude->trailingButton()->isEnabled()) << "held back while busy";
    // The connection runs the fake claude as a process, so its outcome is read only after the row
    // has stopped being busy.
    ASSERT_TRUE(settle([&] { return !shown.model().row(QuorvelMCPClient::claude).busy; }));
    EXPECT_EQ(claude->content().trailing.text, QStringLiteral("Connected"));
    EXPECT_EQ(claude->content().trailing.colour, QColor(40, 160, 70));
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Connected Claude Code. Restart any open Claude Code session to load Quorvel."));
    shoot(&shown, QStringLiteral("connect_window_connected.png"));
    // The model runs on the fixture's clock, so 8.1 seconds pass without a real wait and the
    // notice is gone. With an app now connected, the resting text speaks of restarting; with none
    // it would be "Connect an app to get started."
    clock->advance(8.1);
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Restart AI apps after connecting."));
}

// No assistant scripts are written and `cursor` starts false, so the first half sees a computer
// with nothing installed. The second half turns Cursor on and looks at the same row again.
TEST_F(ConnectViewTest, DesktopAndOtherAppsRows)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    ASSERT_TRUE(settle([&] { return !shown.model().refreshing(); }));
    AIAppRowContent desktop = shown.claudeDesktopRowContent();
    EXPECT_EQ(desktop.detail, QStringLiteral("Not found on this computer"));
    EXPECT_EQ(desktop.trailing.text, QStringLiteral("Not installed"));
    EXPECT_EQ(desktop.menuTexts(), QStringList{QStringLiteral("Copy JSON Config")});
    AIAppRowContent other = shown.otherAppsRowContent();
    EXPECT_EQ(other.title, QStringLiteral("Cursor and other apps"));
    EXPECT_EQ(other.detail, QStringLiteral("Any app that supports MCP"));
    EXPECT_EQ(other.trailing.kind, AIAppRowContent::Trailing::Kind::none);
    EXPECT_EQ(other.menuTexts(), (QStringList{QStringLiteral("Copy JSON Config"), QStringLiteral("Copy Launcher Path"), QStringLiteral("—"),
                                              QStringLiteral("Add to Cursor")}));
    // Changing the flag alone tells the model nothing: refresh() makes it ask the service again,
    // and the wait below ends once it has taken in the answer.
    cursor = true;
    shown.model().refresh();
    ASSERT_TRUE(settle([&] { return shown.model().cursorInstalled(); }));
    // Row content is returned as a value, so it must be fetched again after the refresh. "Add to
    // Cursor" has moved from the menu to the trailing place, which leaves the menu with two
    // entries in place of four.
    other = shown.otherAppsRowContent();
    EXPECT_EQ(other.trailing.text, QStringLiteral("Add to Cursor"));
    EXPECT_EQ(other.menuTexts(), (QStringList{QStringLiteral("Copy JSON Config"), QStringLiteral("Copy Launcher Path")}));
}

// While one assistant is still being checked the rows that already know
// their state show it whole: the status words keep their width beside a
// spinner and a "Checking…" row.
TEST_F(ConnectViewTest, RowsShowTheirStatusWholeWhileAnotherIsChecking)
{
    // Codex, checked after Claude Code, answers only once the test lets it.
    const QString release = connect.bin() + QStringLiteral("/release");
    // The script looks for the release file every 0.02 seconds, so codex stays unanswered for as
    // long as the checks below take, whatever the speed of the machine.
    ConnectFixture::writeScript(connect.bin() + QStringLiteral("/codex"),
                                QStringLiteral("#!/bin/sh\nwhile [ ! -f '%1' ]; do sleep 0.02; done\nexit 1\n").arg(release));
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    AIAppRow* claude = shown.clientRow(QuorvelMCPClient::claude);
    AIAppRow* codex = shown.clientRow(QuorvelMCPClient::codex);
    AIAppRow* desktop = shown.claudeDesktopRow();
    // The wait is for these two answers and not for the end of the refresh, which cannot come
    // while codex is held back; waiting for that would run into the limit.
    ASSERT_TRUE(settle([&] { return shown.model().row(QuorvelMCPClient::claude).status.has_value() && shown.model().desktop().has_value(); }));
    // Gives the layout a turn to fit the new status words before their widths are measured.
    QApplication::processEvents();
    EXPECT_EQ(codex->content().trailing.kind, AIAppRowContent::Trailing::Kind::spinner) << "Codex is still being checked";
    EXPECT_EQ(codex->detailLabel()->text(), QStringLiteral("Checking\u2026"));
    shoot(&shown, QStringLiteral("connect_window_checking.png"));
    for (AIAppRow* row : {claude, desktop}) {
        SCOPED_TRACE(row->content().title.toStdString());
        // The cast gives null when the trailing widget is something other than a label, such as a
        // button, and the assertion then ends the test before the pointer is used.
        auto* status = qobject_cast<QLabel*>(row->trailingWidget());
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), QStringLiteral("Not installed"));
        EXPECT_TRUE(status->isVisible());
        // Two ways of losing words are ruled out: a label narrower than its own text, and a label
        // of full width that runs past the row's right edge.
        EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text())) << "the status words are cut";
        EXPECT_LE(status->geometry().right(), row->contentsRect().right());
    }
    // An empty file is enough, as the script tests only that it exists. Waiting for the refresh to
    // end then lets codex finish before the fixture is taken down.
    writeFileBytes(release, QByteArray());
    ASSERT_TRUE(settle([&] { return !shown.model().refreshing(); }));
}

TEST_F(ConnectViewTest, FooterExamplePromptAndErrorColour)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    QTest::mouseClick(shown.examplePromptButton(), Qt::LeftButton);
    EXPECT_EQ(copied, QStringList{QString::fromLatin1(AIConnectView::kExamplePrompt)});
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Copied an example prompt. Paste it into any connected app."));
    // The arguments after the text mark the notice as an error and give it 10 seconds. It replaces
    // the example prompt's notice at once, and being an error it is drawn in orange.
    shown.model().say(QStringLiteral("Connected, but AI access is Off. Choose a level at the top of this window."), true, 10);
    EXPECT_EQ(shown.footerMessage()->palette().color(QPalette::WindowText), QColor(230, 126, 0));
    shoot(&shown, QStringLiteral("connect_window_error_notice.png"));
    // Just past the 10 seconds the footer returns to its resting text, which still asks for a
    // first connection because nothing was connected in this test.
    clock->advance(10.1);
    EXPECT_EQ(shown.footerMessage()->text(), QStringLiteral("Connect an app to get started."));
    EXPECT_EQ(shown.testButton()->text(), QStringLiteral("Test"));
}

// Walks the card through three levels in turn: the starting one, Read only, then Off. Each step
// relies on the state left by the one before, including the two board settings made near the
// start.
TEST_F(ConnectViewTest, SharingCardShowsTheLevelAndBoardAccess)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    AISharingCard* card = shown.sharingCard();
    EXPECT_EQ(card->statusLabel()->text(), QStringLiteral("On. No AI changes yet."));
    EXPECT_EQ(card->boardsButton()->text(), QStringLiteral("All boards"));
    const QList<BoardInfo> boards = coordinator->accessBoards();
    // Two different boards are given their own access below, so fewer than two would make the
    // expected summary meaningless.
    ASSERT_GE(boards.size(), 2);
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::ReadOnly);
    coordinator->setBoardAccess(boardB.id, BoardAIAccess::Hidden);
    card->refresh();
    // The summary starts with all boards and then counts the exceptions: one board set to
    // read-only and one hidden give "1 read-only" and "1 hidden".
    EXPECT_EQ(card->boardsButton()->text(), QStringLiteral("All boards · 1 read-only · 1 hidden"));

    QTest::mouseClick(card->boardsButton(), Qt::LeftButton);
    ASSERT_TRUE(card->showBoards());
    QFrame* popover = card->boardsPopover();
    QList<QLabel*> names = popover->findChildren<QLabel*>(QStringLiteral("boardName"));
    ASSERT_EQ(names.size(), boards.size());
    if (boards.first().isInbox) {
        EXPECT_EQ(names.first()->text(), QStringLiteral("Waiting Room")) << "the Waiting Room comes first";
    }
    // At the starting level boards can be changed, so the popover carries no warning; the same
    // lookup has to find one after the level drops.
    EXPECT_EQ(popover->findChild<QLabel*>(QStringLiteral("levelWarning")), nullptr);
    shoot(popover, QStringLiteral("boards_popover.png"));
    card->setShowBoards(false);

    // The entry is found by its stored level, not by its position. Setting the index in code does
    // not make a QComboBox emit activated(), which Qt keeps for a choice by the user, so the test
    // emits it itself.
    card->levelPicker()->setCurrentIndex(card->levelPicker()->findData(int(AIAccessLevel::ReadOnly)));
    Q_EMIT card->levelPicker()->activated(card->levelPicker()->currentIndex());
    EXPECT_EQ(coordinator->level(), AIAccessLevel::ReadOnly);
    // Opened again so that its content is read under the new level, and fetched afresh instead of
    // through the earlier pointer.
    QTest::mouseClick(card->boardsButton(), Qt::LeftButton);
    popover = card->boardsPopover();
    QLabel* warning = popover->findChild<QLabel*>(QStringLiteral("levelWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("AI access is Read only, so no board can be changed right now."));
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(230, 126, 0));
    for (QComboBox* picker : popover->findChildren<QComboBox*>(QStringLiteral("boardAccess"))) {
        // The cast relies on the picker keeping QComboBox's default model, a QStandardItemModel; a
        // picker given another kind of model would make it invalid. Going through the items is
        // what lets the test ask whether a single entry can be chosen.
        auto* items = static_cast<QStandardItemModel*>(picker->model());
        EXPECT_FALSE(items->item(0)->isEnabled()) << "Read and write cannot be chosen";
        EXPECT_TRUE(items->item(1)->isEnabled());
        EXPECT_TRUE(items->item(2)->isEnabled());
    }
    shoot(popover, QStringLiteral("boards_popover_read_only.png"));
    // A board's own picker changes its access.
    QComboBox* last = popover->findChildren<QComboBox*>(QStringLiteral("boardAccess")).last();
    // Index 1 is the read-only entry, still open to choice at this level. As with the level
    // picker, activated() must be emitted by hand. The last picker is matched with the last board,
    // so the pickers have to follow the order of accessBoards().
    last->setCurrentIndex(1);
    Q_EMIT last->activated(1);
    EXPECT_EQ(coordinator->access(boards.last().id), BoardAIAccess::ReadOnly);
    card->setShowBoards(false);
    shoot(&shown, QStringLiteral("connect_window_read_only.png"));

    // The level is changed on the coordinator, not through the card, and no refresh() is called:
    // the card has to follow by itself.
    coordinator->setLevel(AIAccessLevel::Off);
    EXPECT_EQ(card->statusLabel()->text(), QStringLiteral("Off. AI tools can't read or change anything."));
    // isHidden() asks whether the widget itself was hidden, so the check does not depend on
    // whether the window is on screen.
    EXPECT_TRUE(card->boardsButton()->isHidden());
    EXPECT_TRUE(card->descriptionLabel()->isHidden());
}

// A status line longer than the card is wide is cut with an ellipsis, and
// the window keeps its width; the label's text stays whole for
// accessibility.
TEST_F(ConnectViewTest, ALongStatusLineEndsInAnEllipsis)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    AISharingCard* card = shown.sharingCard();
    // Taken before the long text is set, as the width the window must still have afterwards.
    const int windowWidth = shown.width();
    const QString line = QStringLiteral("Added 24 references to \u201CA board whose title is very long indeed, longer than any card\u201D and "
                                        "arranged them in sections · 2 min ago");
    card->statusLabel()->setText(line);
    // The cut is made when the label is laid out, not necessarily when the text is set, so the
    // test waits until the shown text differs from the whole line.
    ASSERT_TRUE(processEventsUntil([&] { return card->statusLabel()->shownText() != line; }));
    EXPECT_EQ(shown.width(), windowWidth) << "the status line widened the window";
    EXPECT_LE(card->statusLabel()->geometry().right(), card->contentsRect().right());
    const QString drawn = card->statusLabel()->shownText();
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("\u2026"))) << drawn.toStdString();
    // The ellipsis alone would not prove that the line fits: the cut text, ellipsis included, is
    // measured against the room inside the label.
    EXPECT_LE(card->statusLabel()->fontMetrics().horizontalAdvance(drawn), card->statusLabel()->contentsRect().width());
    EXPECT_EQ(card->statusLabel()->text(), line);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card->statusLabel())->text(QAccessible::Name), line);
    shoot(card, QStringLiteral("sharing_card_long_status.png"));

    // A shorter text has to bring back the whole line: no part of the earlier cut may stay behind.
    card->statusLabel()->setText(QStringLiteral("On. No AI changes yet."));
    EXPECT_EQ(card->statusLabel()->shownText(), QStringLiteral("On. No AI changes yet.")) << "a line that fits is whole";
}

// The board summary is read whole, and the status line is cut only when
// the card has no room left for it.
TEST_F(ConnectViewTest, TheAccessCardShowsItsSummaryAndStatusWholeWhenThereIsRoom)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    AISharingCard* card = shown.sharingCard();
    // Two boards with their own access give the button its longer summary, "All boards · 1
    // read-only · 1 hidden", so the button and the status line compete for the card's width.
    coordinator->setBoardAccess(boardA.id, BoardAIAccess::ReadOnly);
    coordinator->setBoardAccess(boardB.id, BoardAIAccess::Hidden);
    card->refresh();
    for (const QString& status : {QStringLiteral("Added 5 references to \u201CAlpha\u201D \u00B7 14:05"),
             QStringLiteral("Off. AI tools can't read or change anything.")}) {
        SCOPED_TRACE(status.toStdString());
        card->statusLabel()->setText(status);
        // Lets the layout share out the width for this status before anything is measured.
        QApplication::processEvents();
        QuorvelButton* boards = card->boardsButton();
        // A button narrower than its size hint would have to cut its text. The status must be
        // whole at the same time, so neither may gain room at the other's cost.
        EXPECT_GE(boards->width(), boards->sizeHint().width()) << "the summary is cut";
        EXPECT_EQ(card->statusLabel()->shownText(), status);
        EXPECT_LE(card->statusLabel()->geometry().right(), card->contentsRect().right());
    }
    shoot(&shown, QStringLiteral("connect_window_access_card.png"));
}

// A footer notice takes at most two lines, however long; what is cut is
// still read whole through accessibility.
TEST_F(ConnectViewTest, FooterNoticesTakeAtMostTwoLines)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    // The notices grow from one short sentence to a text far too long for two lines, so both whole
    // and cut notices go through the same checks.
    const QStringList notices{QStringLiteral("Copied an example prompt. Paste it into any connected app."),
        QStringLiteral("Connected, but AI access is Off. Choose a level at the top of this window."),
        QStringLiteral("Claude Code could not be connected: the command \u201Cclaude mcp add\u201D ended with status 1 and said "
                       "that the configuration file is not writable. Check the permissions of your home folder and try again.")};
    for (const QString& notice : notices) {
        SCOPED_TRACE(notice.toStdString());
        // Each notice replaces the one before it, although the clock never moves and the earlier
        // one has not run out.
        shown.model().say(notice, true, 10);
        QApplication::processEvents();
        ElidedLabel* message = shown.footerMessage();
        EXPECT_EQ(message->text(), notice);
        // The shown text carries a line break where the label wraps, so splitting it gives the
        // lines as drawn, while text() above still holds the whole notice.
        const QStringList lines = message->shownText().split(u'\n');
        EXPECT_LE(lines.size(), 2);
        // Counting lines is not enough: a label could hold two lines and be only one line high,
        // which would clip the second.
        EXPECT_GE(message->height(), int(lines.size()) * message->fontMetrics().lineSpacing()) << "every shown line has room";
        for (const QString& line : lines)
            EXPECT_LE(message->fontMetrics().horizontalAdvance(line), message->contentsRect().width());
    }
    shoot(&shown, QStringLiteral("connect_window_long_notice.png"));
}

// Follows the list from empty to one change and then to three. The changes are made by real
// requests through the write fixture, so the rows come from stored change sets and not from
// prepared data.
TEST_F(ConnectViewTest, TheWindowShowsTheAIChangesListAboveItsFooter)
{
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    AIChangesList* list = shown.changesList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->caption()->text(), QStringLiteral("AI CHANGES"));
    EXPECT_TRUE(list->emptyLabel()->isVisibleTo(&shown));
    EXPECT_EQ(list->emptyLabel()->text(), QStringLiteral("No AI changes yet."));
    // Between the applications' box and the footer, in the window's column.
    EXPECT_GT(list->mapTo(&shown, QPoint(0, 0)).y(), shown.otherAppsRow()->mapTo(&shown, QPoint(0, 0)).y());
    // The widgets may have different parents, so their positions are compared only after mapping
    // each one's corner into the window's coordinates.
    EXPECT_LT(list->mapTo(&shown, QPoint(0, 0)).y(), shown.footerMessage()->mapTo(&shown, QPoint(0, 0)).y());

    // The request has to succeed before the list is looked at; otherwise a missing row would point
    // to the view when the write was at fault.
    ASSERT_EQ(replyStatus(run(request(QStringLiteral("quorvel_add_references"), addArguments(QStringLiteral("k1"))))),
              QStringLiteral("ok"));
    list->refresh();
    // Exactly one row is required before first() is called, which must not be used on an empty
    // list.
    ASSERT_EQ(list->changesetRows().size(), 1);
    AIChangesetRow* row = list->changesetRows().first();
    EXPECT_TRUE(row->detailLabel()->text().contains(QStringLiteral("\u201CAlpha\u201D")))
        << "board titles come from the boards AI tools can name: " << row->detailLabel()->text().toStdString();
    EXPECT_EQ(row->trailing(), (QStringList{QStringLiteral("Show"), QStringLiteral("Undo"), QStringLiteral("Keep")}));
    EXPECT_FALSE(list->emptyLabel()->isVisibleTo(&shown));
    // The window grows with the list, so no row above it is squeezed.
    const int before = shown.height();
    // Each request gets its own key and its own title, and each adds a row: one from before and
    // two from here make three.
    for (const QString& key : {QStringLiteral("k2"), QStringLiteral("k3")}) {
        JsonObject arguments = addArguments(key);
        arguments[QStringLiteral("changeset_title")] = key;
        ASSERT_EQ(replyStatus(run(request(QStringLiteral("quorvel_add_references"), arguments))), QStringLiteral("ok"));
    }
    list->refresh();
    // The window takes its new size while events are handled, so its height is read only after
    // this.
    QCoreApplication::processEvents();
    ASSERT_EQ(list->changesetRows().size(), 3);
    EXPECT_GT(shown.height(), before);
    // The height must equal what the layout asks for at this width, neither more nor less. Asking
    // for a given width matters because wrapped text needs more height in a narrower window.
    EXPECT_EQ(shown.height(), shown.layout()->totalHeightForWidth(shown.width()));
    shoot(&shown, QStringLiteral("connect_window_changes.png"));
}

TEST_F(ConnectViewTest, WhatAIToolsWroteIsShownAsPlainText)
{
    // The sharing card's status repeats an AI tool's summary, which names
    // the client: "<b>x</b> wants to delete 1 item" must not turn bold.
    AIConnectView& shown = makeView(connect.connector(), desktopWithout());
    shown.show();
    const QList<QLabel*> labels = shown.sharingCard()->findChildren<QLabel*>() + shown.changesList()->findChildren<QLabel*>();
    // Without this the loop below would pass without checking anything if no label were found.
    ASSERT_FALSE(labels.isEmpty());
    // A QLabel starts with Qt::AutoText, which renders text that looks like HTML as rich text.
    // Labels that hold only fixed words are checked too, so a label added later without the
    // setting fails here.
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": " << label->text().toStdString();
}

// statusLine() is static and gets everything as arguments, so this test needs no fixture, window
// or coordinator.
TEST(SharingCardStatus, FollowsTheLevelAndActivity)
{
    using Activity = QuorvelMCPAppCoordinator::Activity;
    const QDateTime early = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime late = early.addSecs(3600);
    // Expected times go through the same formatter as the card, so the test holds in any time zone
    // or clock format.
    auto time = [](const QDateTime& at) { return clockTimeText(at); };
    // The last field tells a write from a read. The read is an hour later than the write, so the
    // two orders, by time and by importance, disagree on purpose.
    const Activity read{QUuid::createUuid(), late, QStringLiteral("find_references"), QStringLiteral("find"), false};
    const Activity write{QUuid::createUuid(), early, QStringLiteral("add_references"), QStringLiteral("Added 3 notes to Alpha"), true};
    const struct {
        bool enabled;
        QList<Activity> activity;
        QString line;
    } cases[] = {
        {false, {read, write}, QStringLiteral("Off. AI tools can't read or change anything.")},
        {true, {}, QStringLiteral("On. No AI changes yet.")},
        {true, {read}, QStringLiteral("Last read ") + time(late) + QStringLiteral(" · find_references")},
        {true, {read, write}, QStringLiteral("Added 3 notes to Alpha · ") + time(early)},
    };
    // With both entries present the write wins even though the read is newer and comes first in
    // the list; a read is named only when there is no write. When sharing is off, the activity is
    // not mentioned at all.
    for (const auto& item : cases)
        EXPECT_EQ(AISharingCard::statusLine(item.enabled, item.activity), item.line);

    // After a relaunch the activity is empty: the stored changes tell the
    // latest one, whatever was read since.
    AIChangeSet stored;
    stored.title = QStringLiteral("Added 5 references");
    stored.updatedAt = early;
    EXPECT_EQ(AISharingCard::statusLine(true, {}, {stored}), QStringLiteral("Added 5 references · ") + time(early));
    // A stored change also goes before a later read, just as a write in the activity does.
    EXPECT_EQ(AISharingCard::statusLine(true, {read}, {stored}), QStringLiteral("Added 5 references · ") + time(early));
    // With a write in the activity and a stored change of the same time, the activity's write is
    // the one shown.
    EXPECT_EQ(AISharingCard::statusLine(true, {read, write}, {stored}), QStringLiteral("Added 3 notes to Alpha · ") + time(early));
    EXPECT_EQ(AISharingCard::statusLine(false, {}, {stored}), QStringLiteral("Off. AI tools can't read or change anything."));
}

} // namespace
} // namespace quorvel::testing
