/*
 * Drives the recovery dialog through its real QMessageBox, first on its own and then as the prompt
 * of a board registry. Since ask() returns only once its box has been answered, each test sets up
 * a BoxAnswerer beforehand. The answerer's timer fires inside the box's event loop, records what
 * the box shows and then runs the next scripted action. The tests compare those records and the
 * returned choice with what they expect, and the highest number of boxes seen at once tells
 * whether two questions overlapped.
 */
#include "ui/app/recovery_alert.h"

#include "store/registry_test_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace quorvel::testing {
namespace {

using Choice = RecoveryPrompt::Choice;

// Hidden boxes are left out, because a box that has been closed can remain a top-level widget
// until it is destroyed.
QList<QMessageBox*> visibleBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// The comparison is exact, so a text with a mnemonic ampersand would not match. Null means that no
// button carries the title.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title)
{
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Answers each message box as it appears, from a timer on the main thread
// (the box's own event loop runs it), with the next scripted action.
class BoxAnswerer {
public:
    using Action = std::function<void(QMessageBox&)>;

    explicit BoxAnswerer(std::deque<Action> actions)
        : actions_(std::move(actions))
    {
        // The lambda holds a bare this, which works because timer_ is a member: no timeout can
        // arrive once the answerer is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }

    static Action click(const QString& title)
    {
        return [title](QMessageBox& box) {
            QAbstractButton* button = buttonTitled(box, title);
            ASSERT_TRUE(button) << title.toStdString();
            button->click();
        };
    }
    static Action pressReturn()
    {
        return [](QMessageBox& box) {
            // sendEvent delivers at once and takes no ownership, so the event can live on the
            // stack. It goes to the box and not to a button, which leaves the choice of button to
            // the box's own handling of Return.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(&box, &press);
        };
    }

    int answered = 0;
    int mostAtOnce = 0;
    // These lists and buttonTitles run in parallel: index i in each describes the box that was
    // answered as number i.
    QStringList texts, informativeTexts, defaults;
    QList<QStringList> buttonTitles;

private:
    void poll()
    {
        const QList<QMessageBox*> boxes = visibleBoxes();
        // Counted before the early return, so boxes still count after the script has run out of
        // actions.
        mostAtOnce = std::max(mostAtOnce, static_cast<int>(boxes.size()));
        if (boxes.isEmpty() || actions_.empty())
            return;
        QMessageBox& box = *boxes.first();
        texts.append(box.text());
        informativeTexts.append(box.informativeText());
        // A box without a default button adds an empty string, which keeps the lists the same
        // length.
        defaults.append(box.defaultButton() ? box.defaultButton()->text() : QString());
        QStringList titles;
        for (QAbstractButton* button : box.buttons())
            titles.append(button->text());
        buttonTitles.append(titles);
        // Copied, because pop_front destroys the queue's own element. Removing and counting it
        // before the call means that a poll during the action would move on to the next one.
        const Action action = actions_.front();
        actions_.pop_front();
        ++answered;
        action(box);
    }

    std::deque<Action> actions_;
    QTimer timer_;
};

TEST(RecoveryAlert, AsksWithItsTextsAndReturnsTheAnswer)
{
    struct Case {
        const char* name;
        BoxAnswerer::Action action;
        Choice expected;
    };
    const Case cases[] = {
        {"Recover", BoxAnswerer::click(QStringLiteral("Recover")), Choice::Recover},
        {"Discard", BoxAnswerer::click(QStringLiteral("Discard")), Choice::Discard},
        {"Return takes the default", BoxAnswerer::pressReturn(), Choice::Recover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryAlert alert;
        BoxAnswerer answerer({c.action});
        EXPECT_EQ(alert.ask(QUuid::createUuid(), QStringLiteral("Board")), c.expected);
        // Fatal on a mismatch, since front() below needs at least one recorded box.
        ASSERT_EQ(answerer.answered, 1);
        EXPECT_EQ(answerer.texts.front(), QStringLiteral("Recover unsaved board changes?"));
        EXPECT_EQ(answerer.informativeTexts.front(),
                  QStringLiteral("Quorvel found edits that were saved locally but had not reached the board file."));
        EXPECT_EQ(answerer.defaults.front(), QStringLiteral("Recover"));
        // Compared as sets because QMessageBox orders its buttons by platform convention.
        EXPECT_EQ(QSet<QString>(answerer.buttonTitles.front().cbegin(), answerer.buttonTitles.front().cend()),
                  (QSet<QString>{QStringLiteral("Recover"), QStringLiteral("Discard")}));
        EXPECT_FALSE(alert.isShowing());
        EXPECT_TRUE(visibleBoxes().isEmpty());
    }
}

TEST(RecoveryAlert, AQuestionWhileABoxIsUpKeepsTheEditsWithoutASecondBox)
{
    RecoveryAlert alert;
    std::optional<Choice> nested;
    BoxAnswerer answerer({[&](QMessageBox& box) {
        EXPECT_TRUE(alert.isShowing());
        // The outer ask() is still waiting here, so this call must return without a box: the
        // script holds no second action to answer one.
        nested = alert.ask(QUuid::createUuid(), QString());
        buttonTitled(box, QStringLiteral("Discard"))->click();
    }});
    // The outer answer differs from the nested one, which shows that the nested call did not
    // overwrite it.
    EXPECT_EQ(alert.ask(QUuid::createUuid(), QString()), Choice::Discard);
    EXPECT_EQ(nested, Choice::Recover);
    EXPECT_EQ(answerer.answered, 1);
    EXPECT_EQ(answerer.mostAtOnce, 1);
}

// Two opens that both find unsaved edits, answered through the dialog: the
// registry asks one after the other, never with two boxes up.
class RecoveryAlertRegistry : public RegistryFixture {};

TEST_F(RecoveryAlertRegistry, OpensThatBothNeedAnAnswerAreAskedOneAfterAnother)
{
    const BoardLocation first = createBoard(QStringLiteral("First"));
    const BoardLocation second = createBoard(QStringLiteral("Second"));
    // Leaves each board with one unsaved element and drops it from this registry, so that the
    // opens below find edits to ask about.
    for (const BoardLocation& board : {first, second}) {
        const auto document = open(board);
        document->setElements({spacedImage(0)});
        settle();
        registry->remove(board.id);
    }

    registry = makeRegistry();
    RecoveryAlert alert;
    registry->setRecoveryPrompt(&alert);
    BoxAnswerer answerer({BoxAnswerer::click(QStringLiteral("Recover")), BoxAnswerer::click(QStringLiteral("Recover"))});
    // Both opens start before either is awaited, so the second question can come up while the
    // first is unanswered.
    QFuture<BoardSessionRegistry::DocumentPtr> a = registry->open(first);
    QFuture<BoardSessionRegistry::DocumentPtr> b = registry->open(second);
    EXPECT_EQ(awaitResult(a)->elements().size(), 1);
    EXPECT_EQ(awaitResult(b)->elements().size(), 1);
    EXPECT_EQ(answerer.answered, 2);
    EXPECT_EQ(answerer.mostAtOnce, 1);
    EXPECT_TRUE(prompt.asked.isEmpty()) << "the dialog answered, not the script";
}

} // namespace
} // namespace quorvel::testing
