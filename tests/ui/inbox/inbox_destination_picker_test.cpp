// The destination sheet over a real workspace folder: the board list and
// its filter, the create button, creations that fail with the store's own
// text, and a Cancel while a creation is held half way.
#include "store/registry_test_fixture.h"

#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_destination_picker.h"
#include "workspace/board_package_access.h"
#include "workspace/project_metadata.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSemaphore>
#include <QTest>

namespace quorvel::testing {
namespace {

// The store's own package services, with new packages held back until the
// test lets them through (the creation waits off the main thread).
class PickerHeldPackages final : public BoardPackageAccess {
public:
    QUuid manifestBoardID(const QString& path) override { return real_->manifestBoardID(path); }
    // Waits before the real package is created, so nothing of it is on disk while the test
    // inspects the picker. When nothing is held it passes straight through.
    void createEmpty(const QString& path, const QUuid& id, const QString& title) override
    {
        if (holding_)
            gate_.acquire();
        real_->createEmpty(path, id, title);
    }
    void validate(const QString& path, bool deep) override { real_->validate(path, deep); }
    void stripTransferHistory(const QString& path) override { real_->stripTransferHistory(path); }
    void prepareForExport(const QString& path) override { real_->prepareForExport(path); }

    void hold() { holding_ = true; }
    // The flag is cleared before the permit is given, so later creations don't wait. The semaphore
    // keeps the permit: a creation that has seen the flag but not yet reached acquire() still gets
    // through. One call lets one waiting creation go.
    void release()
    {
        holding_ = false;
        gate_.release();
    }

private:
    std::shared_ptr<BoardPackageAccess> real_ = BoardPackageAccess::standard();
    // Atomic because the test's thread writes it while the creating thread reads it.
    std::atomic<bool> holding_ = false;
    QSemaphore gate_;
};

// One destination handed on by the picker, with the copy flag as it stood at that moment.
struct PickerChoice {
    BoardInfo board;
    bool copy = false;
};

class InboxPicker : public RegistryFixture {
protected:
    // Projects "Studio" (Moodboard, Type Specimens) and "Summer Campaign"
    // (Beach), or none.
    void openWorkspace(bool withProjects = true)
    {
        root = workspace.path() + QStringLiteral("/Workspace");
        QDir().mkpath(root);
        if (withProjects) {
            // The folders are written before the store is opened, so the boards are there when it
            // first reads the workspace.
            addProject(QStringLiteral("Studio"), {QStringLiteral("Moodboard"), QStringLiteral("Type Specimens")});
            addProject(QStringLiteral("Summer Campaign"), {QStringLiteral("Beach")});
        }
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        // The store and the fixture share this object, which lets a test hold a creation that the
        // store has started.
        services.packages = packages;
        // Reports that nothing was moved, so a test can't put files in the desktop's real trash.
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
    }

    // Writes the project straight to disk without going through the store. An open store would not
    // learn of it from this function, which is why openWorkspace() calls it first.
    void addProject(const QString& name, const QStringList& boards)
    {
        const QString folder = root + u'/' + name;
        QDir().mkpath(folder);
        ProjectMetadata::makeNew().write(folder);
        for (const QString& board : boards)
            BoardStore::createEmpty(folder + u'/' + board + QStringLiteral(".quorvel"), QUuid::createUuid(), board);
    }

    // The picker refers to the store and its callback to the fixture, so it must not outlive
    // either. Tests keep it in a local variable. It is shown at once because visibility checks on
    // its fields need a visible window.
    std::unique_ptr<InboxDestinationPicker> makePicker(bool copy = false)
    {
        auto picker = std::make_unique<InboxDestinationPicker>(*store, copy, [this](const BoardInfo& board, bool copy) {
            // This `copy` is the callback's own parameter and hides the outer one. What gets
            // recorded is the flag the picker passes when a board is chosen, not the one it was
            // opened with.
            choices.append({board, copy});
        });
        picker->show();
        return picker;
    }

    // Returns a copy of the first board with this title, or nothing. Titles used with it should be
    // unique within the workspace.
    std::optional<BoardInfo> boardTitled(const QString& title) const
    {
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        return std::nullopt;
    }

    // A missing button is reported as a test failure with its title, so the log shows which board
    // was not listed.
    QuorvelButton* buttonFor(InboxDestinationPicker& picker, const QString& title) const
    {
        for (QuorvelButton* button : picker.boardButtons()) {
            if (button->text() == title)
                return button;
        }
        ADD_FAILURE() << "no board button " << title.toStdString();
        return nullptr;
    }

    QString root;
    std::shared_ptr<PickerHeldPackages> packages = std::make_shared<PickerHeldPackages>();
    std::unique_ptr<WorkspaceStore> store;
    QList<PickerChoice> choices;
};

TEST_F(InboxPicker, TheListFiltersByTheQueryAsTypedAndAProjectNameListsAllItsBoards)
{
    openWorkspace();
    auto picker = makePicker();
    struct Case {
        QString query;
        QStringList listed;
    };
    // Entries with "# " are project headings. A query that matches a project's name lists all its
    // boards, while one that matches a board lists that board under its heading. Case is ignored
    // but spaces count: " " finds "Type Specimens" by its title and "Beach" through "Summer
    // Campaign", and drops "Moodboard". " Beach" finds nothing, as no name has a space before
    // "Beach".
    const Case cases[] = {
        {QString(), {QStringLiteral("# Studio"), QStringLiteral("Moodboard"), QStringLiteral("Type Specimens"),
                     QStringLiteral("# Summer Campaign"), QStringLiteral("Beach")}},
        {QStringLiteral("studio"), {QStringLiteral("# Studio"), QStringLiteral("Moodboard"), QStringLiteral("Type Specimens")}},
        {QStringLiteral("BEACH"), {QStringLiteral("# Summer Campaign"), QStringLiteral("Beach")}},
        {QStringLiteral(" "), {QStringLiteral("# Studio"), QStringLiteral("Type Specimens"), QStringLiteral("# Summer Campaign"),
                               QStringLiteral("Beach")}},
        {QStringLiteral(" Beach"), {}},
    };
    for (const Case& c : cases) {
        // keyClicks adds to what the field holds, so it is emptied before each query.
        picker->searchField()->setText(QString());
        QTest::keyClicks(picker->searchField(), c.query);
        EXPECT_EQ(picker->search(), c.query);
        EXPECT_EQ(picker->listedTexts(), c.listed) << '"' << c.query.toStdString() << '"';
    }
}

TEST_F(InboxPicker, TheListFollowsTheWorkspaceWhileOpen)
{
    openWorkspace();
    auto picker = makePicker();
    awaitResult(store->createBoard(QStringLiteral("Arrivals"), store->projects().first().id));
    store->refresh();
    // The list is updated through the event loop, so the test polls instead of looking right after
    // refresh().
    EXPECT_TRUE(processEventsUntil([&] { return picker->listedTexts().contains(QStringLiteral("Arrivals")); }));
}

TEST_F(InboxPicker, AWorkspaceWithoutProjectsOffersANewProjectAndNeedsBothNames)
{
    openWorkspace(false);
    auto picker = makePicker();
    EXPECT_TRUE(picker->listedTexts().isEmpty());
    // No project ID means that a new project is to be created, which is why the field for its name
    // is shown.
    EXPECT_EQ(picker->projectID(), std::nullopt);
    EXPECT_EQ(picker->projectPicker()->currentText(), QStringLiteral("New project\u2026"));
    EXPECT_TRUE(picker->newProjectField()->isVisible());
    EXPECT_FALSE(picker->createButton()->isEnabled());
    QTest::keyClicks(picker->boardNameField(), QStringLiteral("Moodboard"));
    EXPECT_FALSE(picker->createButton()->isEnabled());
    QTest::keyClicks(picker->newProjectField(), QStringLiteral("   "));
    EXPECT_FALSE(picker->createButton()->isEnabled());
    // The three spaces typed before are still in the field, so it now holds "   Studio". The
    // project is later found as "Studio", so surrounding spaces are removed on creation.
    QTest::keyClicks(picker->newProjectField(), QStringLiteral("Studio"));
    EXPECT_TRUE(picker->createButton()->isEnabled());

    // Return in a field submits nothing.
    QTest::keyClick(picker->newProjectField(), Qt::Key_Return);
    EXPECT_FALSE(picker->creating());
    EXPECT_TRUE(picker->isVisible());

    QTest::mouseClick(picker->createButton(), Qt::LeftButton);
    // The creation finishes in the background, and the callback arrives while events are
    // processed.
    ASSERT_TRUE(processEventsUntil([&] { return !choices.isEmpty(); }));
    EXPECT_EQ(choices.first().board.title, QStringLiteral("Moodboard"));
    EXPECT_FALSE(choices.first().copy);
    ASSERT_EQ(store->projects().size(), 1);
    EXPECT_EQ(store->projects().first().name, QStringLiteral("Studio"));
    // The new board must belong to the project created by the same click, not just exist beside
    // it.
    EXPECT_EQ(choices.first().board.projectID, store->projects().first().id);
    EXPECT_TRUE(QDir(choices.first().board.url).exists());
    EXPECT_FALSE(picker->creating());
}

TEST_F(InboxPicker, TheToggleChangesTheTitleTheCreateLabelAndTheFlagHandedOn)
{
    openWorkspace();
    for (const bool copy : {false, true}) {
        // Both rounds use the same list and workspace. The list is emptied here, and the boards
        // created below get different names so that they don't clash.
        choices.clear();
        // Opens with the opposite setting, so the click on the toggle has to produce `copy`. A
        // toggle that did nothing would fail in both rounds.
        auto picker = makePicker(!copy);
        EXPECT_EQ(picker->projectPicker()->currentText(), QStringLiteral("Studio"));
        EXPECT_FALSE(picker->newProjectField()->isVisible());
        QTest::mouseClick(picker->copyToggle(), Qt::LeftButton);
        EXPECT_EQ(picker->copy(), copy);
        EXPECT_EQ(picker->titleLabel()->text(), copy ? QStringLiteral("Copy to Board") : QStringLiteral("Move to Board"));
        EXPECT_EQ(picker->createButton()->text(), copy ? QStringLiteral("Create & Copy") : QStringLiteral("Create & Move"));

        QTest::mouseClick(buttonFor(*picker, QStringLiteral("Beach")), Qt::LeftButton);
        ASSERT_EQ(choices.size(), 1);
        EXPECT_EQ(choices[0].board, *boardTitled(QStringLiteral("Beach")));
        // A choice of an existing board is handed on within the click, without waiting, whereas a
        // created board has to be awaited further down.
        EXPECT_EQ(choices[0].copy, copy);
        // The picker does not close itself: the presenter does.
        EXPECT_TRUE(picker->isVisible());

        QTest::keyClicks(picker->boardNameField(), copy ? QStringLiteral("Kept") : QStringLiteral("Moved"));
        QTest::mouseClick(picker->createButton(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return choices.size() == 2; }));
        EXPECT_EQ(choices[1].board.title, copy ? QStringLiteral("Kept") : QStringLiteral("Moved"));
        EXPECT_EQ(choices[1].copy, copy);
    }
}

TEST_F(InboxPicker, ARefusedNameShowsTheStoresTextAndKeepsTheForm)
{
    openWorkspace();
    auto picker = makePicker();
    QTest::keyClicks(picker->boardNameField(), QStringLiteral("   "));
    EXPECT_FALSE(picker->createButton()->isEnabled());
    picker->boardNameField()->clear();
    QTest::keyClicks(picker->boardNameField(), QStringLiteral("a/b"));
    // The button checks that a name isn't blank; whether it is valid is decided by the store when
    // the board is created. A name such as "a/b" therefore gets this far and is refused
    // afterwards.
    ASSERT_TRUE(picker->createButton()->isEnabled());

    // The text the workspace store gives for the refusal, word for word.
    QString storeText;
    // Takes the expected text from the store's own check. If the name were accepted, nothing would
    // be thrown and the assertion after this would fail on the empty text.
    try {
        WorkspaceStore::validName(QStringLiteral("a/b"));
    } catch (const std::exception& refusal) {
        storeText = errorMessage(refusal);
    }
    ASSERT_FALSE(storeText.isEmpty());

    QTest::mouseClick(picker->createButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return picker->error().has_value(); }));
    EXPECT_EQ(*picker->error(), storeText);
    EXPECT_TRUE(storeText.endsWith(QStringLiteral("Choose a short name without slashes, colons, or a leading dot")));
    EXPECT_TRUE(picker->errorLabel()->isVisible());
    EXPECT_EQ(picker->errorLabel()->text(), storeText);
    EXPECT_FALSE(picker->creating());
    EXPECT_EQ(picker->boardNameField()->text(), QStringLiteral("a/b"));
    EXPECT_TRUE(choices.isEmpty());

    // The text stays during the next attempt; a new failure replaces it.
    picker->setProjectID(std::nullopt);
    QTest::keyClicks(picker->newProjectField(), QStringLiteral(".hidden"));
    picker->boardNameField()->setText(QStringLiteral("Fine"));
    picker->create();
    // create() marks the picker busy before it returns, so the old error can be checked during the
    // attempt, before events are processed.
    EXPECT_TRUE(picker->creating());
    EXPECT_TRUE(picker->errorLabel()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return !picker->creating(); }));
    // The refusal doesn't quote the name, so ".hidden" gives the same text as "a/b".
    EXPECT_EQ(*picker->error(), storeText);
    // "Studio" and "Summer Campaign" are the two projects from openWorkspace().
    EXPECT_EQ(store->projects().size(), 2) << "no project was made";
    EXPECT_TRUE(choices.isEmpty());
}

// Cancel while a creation is held: the board still appears in the
// workspace, but nothing is handed on to be filed.
TEST_F(InboxPicker, CancelDuringACreationFilesNothing)
{
    openWorkspace();
    auto picker = makePicker();
    QTest::keyClicks(picker->boardNameField(), QStringLiteral("Late Arrival"));
    // Must come before the click; otherwise the creation could finish before the busy state is
    // examined.
    packages->hold();
    QTest::mouseClick(picker->createButton(), Qt::LeftButton);
    ASSERT_TRUE(picker->creating());
    EXPECT_EQ(picker->createButton()->text(), QStringLiteral("Creating\u2026"));
    EXPECT_FALSE(picker->createButton()->isEnabled());
    for (QuorvelButton* button : picker->boardButtons())
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    // A board button pressed anyway chooses nothing.
    picker->choose(*boardTitled(QStringLiteral("Beach")));
    EXPECT_TRUE(picker->cancelButton()->isEnabled());

    // Cancel closes the picker but doesn't stop the creation, which is still waiting at the gate.
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(picker->cancelled());
    // Without this the creation would wait for good and creating() would stay true.
    packages->release();
    ASSERT_TRUE(processEventsUntil([&] { return !picker->creating(); }));
    store->refresh();
    EXPECT_TRUE(processEventsUntil([&] { return boardTitled(QStringLiteral("Late Arrival")).has_value(); }));
    // Checked last, once the creation has ended and the board has appeared, so a callback that
    // came late would be caught.
    EXPECT_TRUE(choices.isEmpty());
}

TEST_F(InboxPicker, EscapeCancels)
{
    openWorkspace();
    auto picker = makePicker();
    // Sent to the search field and not to the sheet, to show that Escape also works while the user
    // is typing a query.
    QTest::keyClick(picker->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(picker->cancelled());
    EXPECT_TRUE(choices.isEmpty());
}

TEST_F(InboxPicker, Shots)
{
    const QString dir = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(dir);
    openWorkspace();
    auto picker = makePicker();
    // Lets the layout settle before the picture is taken, as do the later calls.
    QApplication::processEvents();
    picker->grab().save(dir + QStringLiteral("/inbox-picker.png"));
    QTest::keyClicks(picker->searchField(), QStringLiteral("studio"));
    QTest::keyClicks(picker->boardNameField(), QStringLiteral("Moodboard 2"));
    QApplication::processEvents();
    picker->grab().save(dir + QStringLiteral("/inbox-picker-filtered.png"));
    picker->setProjectID(std::nullopt);
    picker->boardNameField()->setText(QStringLiteral("a/b"));
    QTest::keyClicks(picker->newProjectField(), QStringLiteral("Spring"));
    picker->create();
    // The error text exists once the refused creation has ended, so the last picture has to wait
    // for it.
    processEventsUntil([&] { return !picker->creating(); });
    QApplication::processEvents();
    picker->grab().save(dir + QStringLiteral("/inbox-picker-error.png"));
}

} // namespace
} // namespace quorvel::testing
