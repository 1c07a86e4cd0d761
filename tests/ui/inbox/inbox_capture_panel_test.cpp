// The capture popover and its controller, driven with QTest events.
#include "support/test_support.h"
#include "support/virtual_display.h"

#include "ui/controls/quorvel_button.h"
#include "ui/inbox/inbox_capture_panel.h"
#include "ui/inbox/inbox_menu_bar_controller.h"
#include "media/pasteboard.h"
#include "platform/user_defaults.h"

#include <QMenu>

#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// What a panel asked of its host.
struct Requests {
    // Gets one entry for each pasteboard capture, so its size also counts submissions. A
    // pasteboard without contents is recorded as an empty string instead of being skipped.
    QStringList pastedTexts;
    int drops = 0;
    int imports = 0;
    int opens = 0;
    int closes = 0;
};

// The callbacks hold a reference to `requests`, so it must outlive the panel. The tests declare it
// before the panel, which makes C++ destroy it after the panel.
InboxCapturePanelActions recording(Requests& requests)
{
    InboxCapturePanelActions actions;
    // Both capture callbacks return true, so panels built on this recorder are tested on the path
    // where the host accepts the content.
    actions.capturePasteboard = [&requests](Pasteboard& pasteboard) {
        requests.pastedTexts.append(pasteboard.contents() ? pasteboard.contents()->text() : QString());
        return true;
    };
    actions.captureDrop = [&requests](const QMimeData&) {
        ++requests.drops;
        return true;
    };
    actions.importFiles = [&requests] { ++requests.imports; };
    actions.onOpen = [&requests] { ++requests.opens; };
    actions.onClose = [&requests] { ++requests.closes; };
    return actions;
}

// Replaces the whole text in one step, so a note of 65537 characters needs no key event per
// character. Tests that care about the keyboard use QTest::keyClicks on the editor instead.
void typeInto(QPlainTextEdit* editor, const QString& text)
{
    editor->setPlainText(text);
}

// The caller owns the data and must keep it alive while events refer to it, because Qt's drag and
// drop events hold just a pointer to it.
std::unique_ptr<QMimeData> textDrop(const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// Delivers the event synchronously, so the panel has already reacted when this returns. Drag and
// drop events start out ignored in Qt, so true means that a handler accepted this one.
bool dragOver(QWidget* widget, const QMimeData& data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    return enter.isAccepted();
}

// The second half of a drag. Callers send dragOver first with the same data, in the order a real
// drag produces, so the panel's highlight can be checked between the two.
bool drop(QWidget* widget, const QMimeData& data)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

TEST(InboxCapturePanel, SaveIsOfferedOnlyForANoteThatFits64KiB)
{
    struct Case {
        QString text;
        bool enabled;
    };
    // The limit counts UTF-8 bytes, not characters, and 64 KiB is 65536 bytes. An "é" takes two
    // bytes: 32768 of them fill the limit exactly, and so do 32767 of them plus "ab" (65534 + 2).
    // One more "a" after 32768 of them makes 65537 bytes, which is refused although the text has
    // only 32769 characters. Text made of whitespace alone counts as empty.
    const QList<Case> cases = {
        {QString(), false},
        {QStringLiteral("   \n\t \n"), false},
        {QStringLiteral("https://example.com"), true},
        {QString(65536, u'a'), true},
        {QString(65537, u'a'), false},
        {QString(32768, QChar(0x00e9)), true},
        {QString(32767, QChar(0x00e9)) + QStringLiteral("ab"), true},
        {QString(32768, QChar(0x00e9)) + u'a', false},
    };
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.startComposing();
    for (const Case& c : cases) {
        typeInto(panel.editor(), c.text);
        EXPECT_EQ(panel.saveButton()->isEnabled(), c.enabled) << c.text.toUtf8().size();
        // The static rule and the button must agree for each text, so a change to one without the
        // other fails here.
        EXPECT_EQ(InboxCapturePanel::canSaveNote(c.text), c.enabled);
        // An over-long or empty note is never submitted, even asked directly.
        panel.saveNote();
    }
    // saveNote() ran for all eight cases, but four of them are savable. A larger number means that
    // a refused note slipped through.
    EXPECT_EQ(requests.pastedTexts.size(), 4);
}

TEST(InboxCapturePanel, CtrlReturnSavesTheNoteAsTypedAndBringsTheDropAreaBack)
{
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.show();
    // Opens the composer through its button, as a user would, so the wiring of the button is
    // covered too.
    QTest::mouseClick(panel.composeButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.isComposing());
    EXPECT_TRUE(panel.editor()->isVisible());
    QTest::keyClicks(panel.editor(), QStringLiteral("  https://example.com/a  "));
    // The key goes to the editor and not to the panel, because the editor is where the keyboard
    // focus is while somebody writes.
    QTest::keyClick(panel.editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(requests.pastedTexts.size(), 1);
    EXPECT_EQ(requests.pastedTexts.first(), QStringLiteral("  https://example.com/a  ")) << "not trimmed";
    EXPECT_FALSE(panel.isComposing());
    // A saved note is cleared from the editor, so the next one starts empty. Cancel behaves
    // differently and leaves the text in place.
    EXPECT_TRUE(panel.noteText().isEmpty());
    EXPECT_TRUE(panel.pasteButton()->isVisible());
}

TEST(InboxCapturePanel, CancelKeepsTheTextForTheNextTime)
{
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.show();
    QTest::mouseClick(panel.composeButton(), Qt::LeftButton);
    QTest::keyClicks(panel.editor(), QStringLiteral("half a thought"));
    // Cancel leaves the composer without emptying the editor, so the draft is there again when the
    // compose button is next clicked.
    QTest::mouseClick(panel.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(panel.isComposing());
    QTest::mouseClick(panel.composeButton(), Qt::LeftButton);
    EXPECT_EQ(panel.noteText(), QStringLiteral("half a thought"));
    // Neither cancelling nor reopening may submit the draft.
    EXPECT_TRUE(requests.pastedTexts.isEmpty());
}

TEST(InboxCapturePanel, ButtonsAndEscapeReachTheHost)
{
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.show();
    // Qt delivers window shortcuts to the active window, so the panel is activated first. The
    // Escape press below then works whether it is handled as a shortcut or as a plain key event.
    QApplication::setActiveWindow(&panel);
    QTest::mouseClick(panel.importButton(), Qt::LeftButton);
    QTest::mouseClick(panel.openButton(), Qt::LeftButton);
    QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(requests.imports, 1);
    EXPECT_EQ(requests.opens, 1);
    // One close comes from the close button and one from Escape; both end in the same callback.
    EXPECT_EQ(requests.closes, 2);
    EXPECT_EQ(panel.closeButton()->accessibleName(), QStringLiteral("Close capture panel"));
}

TEST(InboxCapturePanel, ShowsProgressAndTheErrorBeforeTheMessage)
{
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    // A child of a hidden window reports isVisible() as false, so without show() the checks for a
    // hidden progress bar would pass for the wrong reason.
    panel.show();
    EXPECT_FALSE(panel.progress()->isVisible());
    EXPECT_FALSE(panel.resultShown());

    // The first value counts the work under way, the second is the message and the third the
    // error. A count of 1 is enough to show the progress bar, even with no text to display.
    panel.setState({1, std::nullopt, std::nullopt});
    EXPECT_TRUE(panel.progress()->isVisible());

    panel.setState({0, QStringLiteral("Saved 2 references to the Waiting Room"), std::nullopt});
    EXPECT_FALSE(panel.progress()->isVisible());
    EXPECT_TRUE(panel.resultShown());
    EXPECT_EQ(panel.resultLabel()->text(), QStringLiteral("Saved 2 references to the Waiting Room"));

    // Message and error are both set here, and the label shows the error. A failure is therefore
    // not hidden by the success text of an earlier capture.
    panel.setState({0, QStringLiteral("Saved 2 references to the Waiting Room"),
                    QStringLiteral("There is no supported content to save.")});
    EXPECT_EQ(panel.resultLabel()->text(), QStringLiteral("There is no supported content to save."));
    // The text can be selected with the mouse, so a user can copy an error out of the panel.
    EXPECT_TRUE(panel.resultLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(InboxCapturePanel, TakesDropsAnywhereAlsoWhileComposing)
{
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.show();
    const auto text = textDrop(QStringLiteral("#ff0000 #00ff00"));
    EXPECT_TRUE(dragOver(&panel, *text));
    // The highlight begins with an accepted enter and ends with the drop, so it is checked once on
    // each side of the drop.
    EXPECT_TRUE(panel.isTargeted());
    EXPECT_TRUE(drop(&panel, *text));
    EXPECT_FALSE(panel.isTargeted());
    EXPECT_EQ(requests.drops, 1);

    panel.startComposing();
    QMimeData file;
    // The test does not create this file. A local file URL is enough for the panel to take the
    // drag, and the recording callback merely counts it.
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/picture.png"))});
    EXPECT_TRUE(dragOver(&panel, file));
    EXPECT_TRUE(drop(&panel, file));
    EXPECT_EQ(requests.drops, 2);
    EXPECT_TRUE(panel.isComposing()) << "the composer stays open";

    // Nothing the Waiting Room takes: no highlight, no capture.
    QMimeData other;
    other.setData(QStringLiteral("application/x-private"), "bytes");
    EXPECT_FALSE(dragOver(&panel, other));
    EXPECT_FALSE(panel.isTargeted());
    // The drop is sent although the enter was refused, to show that the panel checks the data
    // again or at least captures nothing. The count stays at 2.
    EXPECT_FALSE(drop(&panel, other));
    EXPECT_EQ(requests.drops, 2);
}

// Calls the static placement function with a made-up screen, so the results don't depend on the
// display the tests run on.
TEST(InboxMenuBarController, PopoverGoesUnderThePointerOrTheTopRightCornerInsideTheScreen)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(322, 240);
    struct Case {
        std::optional<QPoint> pointer;
        QPoint expected;
    };
    // With a pointer, the popover is centred under it, 8 pixels below: x = 500 - 322 / 2 = 339 and
    // y = 100 + 8 = 108. The result is then kept on the screen: near the left edge 10 - 161
    // becomes 0, and near the bottom right corner the limits are 1000 - 322 = 678 and 800 - 240 =
    // 560. Without a pointer, or with one outside the screen, it goes 8 pixels from the top right
    // corner: 1000 - 322 - 8 = 670.
    const QList<Case> cases = {
        {QPoint(500, 100), QPoint(339, 108)},
        {QPoint(10, 10), QPoint(0, 18)},
        {QPoint(990, 790), QPoint(678, 560)},
        {std::nullopt, QPoint(670, 8)},
        {QPoint(5000, 10), QPoint(670, 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InboxMenuBarController::panelPosition(size, c.pointer, screen), c.expected);
}

// Holds what a controller points to: its defaults, the model and the capture state. Each test
// makes its controller as a local variable, so the controller is gone before these members are
// destroyed.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() : defaults(folder.file(QStringLiteral("defaults.conf"))) {}

    // Builds options without a tray, so the tests behave alike on desktops with and without one.
    // Each test passes its own shortcut factory and so decides how the session answers a grab.
    InboxMenuBarController::Options options(std::function<std::unique_ptr<GlobalShortcut>()> make)
    {
        InboxMenuBarController::Options o;
        o.defaults = &defaults;
        o.trayAvailable = false;
        o.makeShortcut = std::move(make);
        // Counts the request instead of ending the application, which would stop the whole test
        // run.
        o.quit = [this] { ++quits; };
        return o;
    }

    // Each call returns a new binding to the same `model`. The controller therefore sees a second
    // window of one workspace; a test that wants another workspace replaces `model`.
    InboxCaptureBinding binding()
    {
        InboxCaptureBinding b;
        b.model = &model;
        // `state` returns a copy taken at the time of the call, while `setError` writes to the
        // fixture's own member. An error reported by the controller is thus visible in the next
        // state it reads, and to the test.
        b.state = [this] { return state; };
        b.setError = [this](const QString& text) { state.error = text; };
        return b;
    }

    // Declared before `defaults`, whose constructor asks this folder for a path. Members are
    // initialised in the order of declaration, so swapping the two would use the folder before it
    // exists.
    TempFolder folder;
    UserDefaults defaults;
    // A bare QObject is enough, because the tests depend on which object it is and not on anything
    // it does.
    QObject model;
    InboxCaptureState state;
    int quits = 0;
};

TEST_F(ControllerTest, WithoutATrayThePopoverOpensAndClosesOnRequest)
{
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    int opened = 0;
    controller.configure(binding(), [&] { ++opened; });
    EXPECT_EQ(controller.trayIcon(), nullptr);
    EXPECT_FALSE(controller.isShortcutOn());
    EXPECT_FALSE(controller.shortcutAction()->isChecked());

    controller.showPanel();
    EXPECT_TRUE(controller.isPanelShown());
    // showPanel() may be repeated without closing the popover, unlike togglePanel(), which flips
    // it. A caller that wants the popover open should use showPanel().
    controller.showPanel();
    EXPECT_TRUE(controller.isPanelShown()) << "a second request keeps it shown";
    controller.togglePanel();
    EXPECT_FALSE(controller.isPanelShown());

    controller.showPanel();
    // Opening the Waiting Room does two things: it runs the callback given to configure() and it
    // closes the popover.
    QTest::mouseClick(controller.panel()->openButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(controller.isPanelShown());

    // The separator is an action with an empty text, which explains the empty string in the
    // expected list.
    QStringList titles;
    for (QAction* action : controller.menu()->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Open Waiting Room"), QStringLiteral("Capture Shortcut: Ctrl+Alt+Space"),
                                   QString(), QStringLiteral("Quit Quorvel")}));
    controller.menu()->actions().last()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(ControllerTest, ThePopoverOpenedFromTheTopRightCornerStaysWhollyOnTheScreen)
{
    // Tray icons sit in a corner: the popover is placed for the size it is
    // shown at, so none of it runs off the screen's edge.
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    controller.configure(binding(), [] {});
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect available = screen->availableGeometry();
    // Puts the pointer 4 pixels inside the corner. A popover centred there would cross the right
    // edge, so it must be moved left by its real width; a smaller size measured before layout
    // would leave part of it outside.
    QCursor::setPos(available.topRight() + QPoint(-4, 4));
    controller.showPanel();
    QWidget* window = controller.panelWindow();
    ASSERT_TRUE(window);
    // Lets pending layout and window events run, so the geometry read below is that of the popover
    // as shown.
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(window->geometry()))
        << "shown at " << window->geometry().x() << "," << window->geometry().y() << " " << window->width() << "x"
        << window->height() << " on a screen of " << available.width() << "x" << available.height();
    controller.closePanel();
}

TEST_F(ControllerTest, AHalfWrittenNoteSurvivesAnotherWindowOfTheSameWaitingRoomButNotAnotherWorkspace)
{
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    controller.configure(binding(), [] {});
    controller.showPanel();
    InboxCapturePanel* panel = controller.panel();
    ASSERT_TRUE(panel);
    QTest::mouseClick(panel->composeButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->isComposing());
    QTest::keyClicks(panel->editor(), QStringLiteral("Half a thought"));

    // The binding is a new object, but its model is the same. The panel pointer must not change,
    // since a rebuilt panel would lose the draft and close the composer.
    controller.configure(binding(), [] {}); // a window of the same workspace comes forward
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(controller.panel()->isComposing());
    EXPECT_EQ(controller.panel()->noteText(), QStringLiteral("Half a thought"));

    QObject otherModel;
    InboxCaptureBinding other = binding();
    other.model = &otherModel;
    // The panel is fetched from the controller again after this call, because a change of model
    // may replace the one `panel` points to.
    controller.configure(other, [] {}); // another workspace's window
    ASSERT_TRUE(controller.panel());
    EXPECT_TRUE(controller.panel()->noteText().isEmpty()) << "a note never reaches another Waiting Room";
}

TEST_F(ControllerTest, ThePopoverIsBuiltWhenFirstShownNotWhenAWindowAppears)
{
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    controller.configure(binding(), [] {});
    QObject otherModel;
    InboxCaptureBinding other = binding();
    other.model = &otherModel;
    controller.configure(other, [] {});
    // Two configurations, even for different models, create no widgets. They are made by
    // showPanel(), so code that calls panel() or panelWindow() must expect null until then.
    EXPECT_EQ(controller.panel(), nullptr) << "windows appearing build no popover";
    EXPECT_EQ(controller.panelWindow(), nullptr);
    EXPECT_FALSE(controller.isPanelShown());

    controller.showPanel();
    ASSERT_TRUE(controller.panel());
    EXPECT_TRUE(controller.isPanelShown());
}

TEST_F(ControllerTest, TheFileChooserOpensOverThePanelAndStaysAboveIt)
{
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    InboxCaptureBinding b = binding();
    QWidget* chooserParent = nullptr;
    // The controller passes the widget the chooser should belong to. It is recorded here and then
    // given to the real import function, so both the parent and the resulting dialog can be
    // checked.
    b.importFiles = [&](QWidget* parent) {
        chooserParent = parent;
        showInboxImportPanel(parent, [](const QList<QUrl>&) {});
    };
    controller.configure(b, [] {});
    controller.showPanel();
    // The click returns while the chooser is still open; the dialog doesn't block in an event loop
    // of its own. That is why it can be looked up on the next lines.
    QTest::mouseClick(controller.panel()->importButton(), Qt::LeftButton);
    ASSERT_EQ(chooserParent, controller.panelWindow());
    // The chooser is found as a child of the popover's window, which also means that Qt deletes it
    // with that window.
    QFileDialog* chooser = controller.panelWindow()->findChild<QFileDialog*>();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << "the panel stays on top, so its chooser must too";
    // Closes the chooser before the controller, and with it the parent window, goes out of scope.
    chooser->reject();
}

TEST_F(ControllerTest, ASessionWithoutShortcutsSaysSoAndLeavesItOff)
{
    InboxMenuBarController controller(options([] { return GlobalShortcut::unsupported(); }));
    controller.configure(binding(), [] {});
    // Triggering a checkable action flips its check mark before the handler runs. The controller
    // has to put it back when the grab fails, or the menu would claim a shortcut that isn't there.
    controller.shortcutAction()->trigger();
    EXPECT_FALSE(controller.isShortcutOn());
    EXPECT_FALSE(controller.shortcutAction()->isChecked());
    // The false argument selects the wording for a session without a tray icon, matching
    // `trayAvailable` in options().
    EXPECT_EQ(state.error, GlobalShortcut::message(GlobalShortcut::Outcome::Unsupported, false));
    EXPECT_FALSE(state.error.value_or(QString()).contains(QStringLiteral("icon"))) << "there is no tray icon to point to";
    EXPECT_TRUE(state.error.value_or(QString()).contains(QStringLiteral("Quick Capture in the File menu")));
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(InboxMenuBarController::shortcutKey)), false);
}

TEST_F(ControllerTest, AShortcutHeldByAnotherClientIsAlreadyInUse)
{
    // A private X server keeps the grabs away from the desktop the tests run on, where the same
    // keys may already be taken.
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    const QString name = display.name();

    // Another program takes Ctrl+Alt+Space first.
    std::unique_ptr<GlobalShortcut> otherShortcut = GlobalShortcut::x11(name);
    // X11 lets one client at a time hold a given key combination, so this grab makes the
    // controller's own attempt fail.
    ASSERT_EQ(otherShortcut->grab(), GlobalShortcut::Outcome::Registered);

    InboxMenuBarController controller(options([name] { return GlobalShortcut::x11(name); }));
    controller.configure(binding(), [] {});
    controller.toggleShortcut();
    EXPECT_FALSE(controller.isShortcutOn());
    // No tray here, so no icon to point to.
    EXPECT_EQ(state.error, QStringLiteral("The capture shortcut is already in use. You can still open the capture panel "
                                          "with Quick Capture in the File menu (Ctrl+Alt+I)."));
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(InboxMenuBarController::shortcutKey)), false);

    // Once free it turns on, is remembered, and twice toggled is off again.
    // (The server frees the other grab once it has handled the disconnection.)
    otherShortcut.reset();
    // Each failed toggle leaves the shortcut off, so the next poll tries again. Polling stops at
    // the first success; one more toggle would turn the shortcut off again.
    EXPECT_TRUE(processEventsUntil([&] {
        controller.toggleShortcut();
        return controller.isShortcutOn();
    }));
    EXPECT_TRUE(controller.shortcutAction()->isChecked());
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(InboxMenuBarController::shortcutKey)), true);
    controller.toggleShortcut();
    EXPECT_FALSE(controller.isShortcutOn());
    EXPECT_EQ(defaults.boolean(QString::fromLatin1(InboxMenuBarController::shortcutKey)), false);
}

TEST_F(ControllerTest, TheRememberedShortcutIsRestoredOnceAtTheFirstConfiguration)
{
    VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not available";
    const QString name = display.name();
    // Written before the controller is configured, since the remembered setting is read at the
    // first configure(). No toggle follows, so the shortcut can come on through that setting
    // alone.
    defaults.setValue(QString::fromLatin1(InboxMenuBarController::shortcutKey), true);
    int made = 0;
    InboxMenuBarController controller(options([name, &made] {
        ++made;
        return GlobalShortcut::x11(name);
    }));
    controller.configure(binding(), [] {});
    EXPECT_TRUE(controller.isShortcutOn());
    controller.configure(binding(), [] {});
    EXPECT_EQ(made, 1) << "a second window does not register it again";
    EXPECT_TRUE(controller.isShortcutOn());
}

// A session that answers a grab later, as the desktop portal does while it
// asks the user: the test answers when it likes.
class SlowShortcut final : public GlobalShortcut {
public:
    SlowShortcut() : GlobalShortcut(nullptr) {}
    // Answers Pending for a new request and Registered when the shortcut is already held. `grabs`
    // counts just the new requests, so a test can tell whether the session was asked twice.
    Outcome grab() override
    {
        if (grabbed_)
            return Outcome::Registered;
        ++grabs;
        pending_ = true;
        return Outcome::Pending;
    }
    // Clears the pending flag as well as the grab, which makes this the way to cancel a request
    // that hasn't been answered.
    void release() override { grabbed_ = pending_ = false; }
    bool isGrabbed() const override { return grabbed_; }
    bool isPending() const override { return pending_; }
    // The session's answer; a cancelled grab hears none.
    void answer(Outcome outcome)
    {
        // After release() nothing is pending, so a late grant changes no flag and emits no signal.
        if (!pending_)
            return;
        // Both flags are updated before the signal, so a listener that asks isGrabbed() or
        // isPending() during `settled` sees the final state.
        pending_ = false;
        grabbed_ = outcome == Outcome::Registered;
        Q_EMIT settled(outcome);
    }
    int grabs = 0;

private:
    bool grabbed_ = false;
    bool pending_ = false;
};

TEST_F(ControllerTest, ASlowGrabIsToldWhenTheSessionAnswersAndAToggleMeanwhileTurnsItOff)
{
    struct Told { bool on; QString message; };
    struct Case {
        const char* name;
        bool toggleAgainFirst;                   // the user toggles again before the answer
        GlobalShortcut::Outcome answer;
        bool on;
        QString message;
        // Empty when the model must receive no error, as after a grant or when the user turned the
        // shortcut off.
        std::optional<QString> modelError;
    };
    // The expected texts come from the same function the application uses. The test checks that
    // the right outcome is reported, not how it is worded.
    const QString refused = GlobalShortcut::message(GlobalShortcut::Outcome::Unsupported, false);
    const QString inUse = GlobalShortcut::message(GlobalShortcut::Outcome::InUse, false);
    const Case cases[] = {
        {"granted", false, GlobalShortcut::Outcome::Registered, true, InboxMenuBarController::onMessage, std::nullopt},
        {"refused by the session", false, GlobalShortcut::Outcome::Unsupported, false, refused, refused},
        {"held by another program", false, GlobalShortcut::Outcome::InUse, false, inUse, inUse},
        {"toggled off before a late grant", true, GlobalShortcut::Outcome::Registered, false, InboxMenuBarController::offMessage,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        // The granted case before this one leaves true in the defaults. Without the reset, the
        // next controller would restore the shortcut at configure() and the toggle would turn it
        // off.
        defaults.setValue(QString::fromLatin1(InboxMenuBarController::shortcutKey), false);
        SlowShortcut* slow = nullptr;
        InboxMenuBarController controller(options([&slow] {
            auto made = std::make_unique<SlowShortcut>();
            // The controller owns the shortcut; this borrowed pointer lets the test answer for the
            // session and is valid while the controller keeps the object.
            slow = made.get();
            return made;
        }));
        controller.configure(binding(), [] {});
        QList<Told> told;
        controller.toggleShortcut([&](bool on, const QString& message) { told.append({on, message}); });
        ASSERT_TRUE(slow);
        EXPECT_TRUE(told.isEmpty()) << "nothing is known before the session answers";
        EXPECT_TRUE(controller.isShortcutPending());
        EXPECT_TRUE(controller.shortcutAction()->isChecked()) << "the menu shows what was asked for";
        if (c.toggleAgainFirst) {
            // While an answer is pending, a toggle means "off" and not a second request, so the
            // number of grabs stays at 1.
            controller.toggleShortcut([&](bool on, const QString& message) { told.append({on, message}); });
            EXPECT_EQ(slow->grabs, 1) << "a second toggle while waiting does not ask again";
        }
        // In the last case the request has been cancelled by now, so this grant must not turn the
        // shortcut on.
        slow->answer(c.answer);

        ASSERT_FALSE(told.isEmpty());
        // The last entry is compared because the case with two toggles can report more than once.
        // The loop below then checks that no report came without a message.
        EXPECT_EQ(told.last().on, c.on);
        EXPECT_EQ(told.last().message, c.message);
        for (const Told& each : told)
            EXPECT_FALSE(each.message.isEmpty()) << "every asker hears the outcome";
        EXPECT_EQ(controller.isShortcutOn(), c.on);
        EXPECT_FALSE(controller.isShortcutPending());
        EXPECT_EQ(controller.shortcutAction()->isChecked(), c.on);
        // A refused or cancelled shortcut must not be remembered as on, or the next start would
        // ask for it again.
        EXPECT_EQ(defaults.boolean(QString::fromLatin1(InboxMenuBarController::shortcutKey)), c.on);
        EXPECT_EQ(state.error, c.modelError);
    }
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// Pictures of the popover's states to look at; only when QUORVEL_SHOT_DIR
// names a folder.
TEST(InboxCapturePanelShots, States)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    Requests requests;
    InboxCapturePanel panel(recording(requests));
    panel.show();
    panel.setState({1, QStringLiteral("Saved 3 references to the Waiting Room"), std::nullopt});
    // save() doesn't create folders, so the named folder must exist for the pictures to be
    // written.
    panel.grab().save(folder + QStringLiteral("/capture-panel-saved.png"));
    panel.setState({0, std::nullopt, QStringLiteral("There is no supported content to save.")});
    QMimeData text;
    text.setText(QStringLiteral("note"));
    // The enter is not followed by a drop or a leave, so the panel is still highlighted when the
    // picture is taken.
    dragOver(&panel, text);
    panel.grab().save(folder + QStringLiteral("/capture-panel-targeted.png"));
    QDragLeaveEvent leave;
    // Ends the drag, so the highlight doesn't carry over into the composer pictures.
    QApplication::sendEvent(&panel, &leave);
    panel.startComposing();
    panel.grab().save(folder + QStringLiteral("/capture-panel-composer-empty.png"));
    typeInto(panel.editor(), QStringLiteral("https://example.com/moodboard\nwarm palette #f4a261"));
    panel.grab().save(folder + QStringLiteral("/capture-panel-composer.png"));
}

} // namespace
} // namespace quorvel::testing
