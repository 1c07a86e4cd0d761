// Start-up work waits for the window's first painted frame, runs once, and
// still runs for a window that never reaches the screen. A window's first
// frame waits for its release, or for the cap, and then draws once what
// changed meanwhile.
#include "ui/app/canvas_pictures_watch.h"
#include "ui/app/first_frame_gate.h"
#include "ui/app/first_frame_hold.h"
#include "document/canvas_document.h"
#include "ui/canvas/infinite_canvas_view.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;

namespace {

// Each paint event adds one to the count, so the tests can tell which came first by reading it
// from inside the gated work.
class FirstFrameGatePaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

} // namespace

TEST(FirstFrameGate, WorkRunsOnceAfterTheFirstPaint)
{
    FirstFrameGatePaintCounter window;
    window.resize(320, 200);
    int runs = 0;
    // Starts at -1 so that work that never ran cannot be mistaken for work that ran before a
    // paint, which would record 0.
    int paintsSeenByWork = -1;
    window.show();
    // The hour-long cap cannot run out during the test, so if the work runs, the paint released
    // it.
    FirstFrameGate::after(&window, [&] {
        ++runs;
        paintsSeenByWork = window.paints;
    }, std::chrono::hours(1));
    EXPECT_EQ(runs, 0) << "the work waits for the event loop";
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
    EXPECT_GE(paintsSeenByWork, 1) << "the frame was painted before the work ran";
    // Hiding and showing brings the window on screen a second time. A gate that was still armed
    // would raise runs to 2.
    window.hide();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(FirstFrameGate, GatedFromShowEventTheWorkFollowsThePaint)
{
    struct Window : FirstFrameGatePaintCounter {
        int runs = 0;
        int paintsSeenByWork = -1;
        void showEvent(QShowEvent*) override
        {
            // Registered from inside showEvent(), before the window has painted. If the gate took
            // the show itself for a frame, paintsSeenByWork would be 0.
            FirstFrameGate::after(this, [this] {
                ++runs;
                paintsSeenByWork = paints;
            }, std::chrono::hours(1));
        }
    } window;
    window.resize(320, 200);
    window.show();
    EXPECT_EQ(window.runs, 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.runs, 1, 5000);
    EXPECT_GE(window.paintsSeenByWork, 1);
}

TEST(FirstFrameGate, AWindowNeverShownStillGetsItsWork)
{
    FirstFrameGatePaintCounter window;
    window.winId(); // a native window that is never mapped
    int runs = 0;
    // No paint can come here, so the zero cap is what lets the work through. The paint count below
    // confirms that no frame was drawn on the way.
    FirstFrameGate::after(&window, [&] { ++runs; }, std::chrono::milliseconds(0));
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
    EXPECT_EQ(window.paints, 0);
}

TEST(FirstFrameGate, AClosedWindowDropsItsWork)
{
    auto window = std::make_unique<FirstFrameGatePaintCounter>();
    int runs = 0;
    // With a zero cap the work is due at the next turn of the loop. The window is destroyed before
    // that turn, so a gate that outlived it would raise runs.
    FirstFrameGate::after(window.get(), [&] { ++runs; }, std::chrono::milliseconds(0));
    window.reset();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

// A window shown before the application's event loop runs, as the first
// window is: work held for the loop runs ahead of the first paint, and what
// it drops with deleteLater() is gone once the loop has turned.
TEST(FirstFrameGate, BeforeTheFirstPaintTheWorkRunsInTheEventLoop)
{
    struct Window : FirstFrameGatePaintCounter {
        int runs = 0;
        int paintsSeenByWork = -1;
        // A QPointer turns null when its object is destroyed, which makes it the probe for whether
        // deleteLater() has been carried out.
        QPointer<QObject> dropped;
        void showEvent(QShowEvent*) override
        {
            FirstFrameGate::before(this, [this] {
                ++runs;
                paintsSeenByWork = paints;
                dropped = new QObject(this);
                dropped->deleteLater();
            });
        }
    } window;
    window.resize(320, 200);
    window.show();
    EXPECT_EQ(window.runs, 0) << "the work waits for the event loop";

    // A real loop is entered because a bare processEvents() leaves deferred deletions pending. The
    // deadline turns a missing paint or deletion into failed expectations instead of a hang.
    QEventLoop loop;
    QDeadlineTimer deadline(std::chrono::seconds(30));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The pointer is also null before the work has run, so a paint is required as well. The
        // check of runs afterwards rules out a null that only means nothing ran.
        if (deadline.hasExpired() || (window.paints > 0 && !window.dropped))
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    EXPECT_EQ(window.runs, 1);
    EXPECT_EQ(window.paintsSeenByWork, 0) << "the work ran before the first paint";
    EXPECT_GE(window.paints, 1);
    EXPECT_FALSE(window.dropped) << "what the work deleted later is deleted";
}

namespace {

class FirstFrameHoldWindow : public QWidget {
public:
    int paints = 0;
    QColor fill = Qt::white;
    // Invalid until the first paint, then the fill in use at the latest one. It shows which state
    // of the window reached the frame.
    QColor painted;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        painted = fill;
        QPainter(this).fillRect(rect(), fill);
    }
};

} // namespace

TEST(FirstFrameHold, TheFirstFrameWaitsForTheReleaseAndShowsWhatChangedMeanwhile)
{
    FirstFrameHoldWindow window;
    window.resize(320, 200);
    window.winId();
    // With a cap of an hour, release() is what can open this hold during the test.
    QPointer<FirstFrameHold> hold = new FirstFrameHold(&window, std::chrono::hours(1));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Several turns give a paint that slips past the hold time to show up before the count is
    // checked.
    for (int turn = 0; turn < 5; ++turn)
        QApplication::processEvents();
    EXPECT_EQ(window.paints, 0) << "nothing is drawn while the frame is held";
    EXPECT_TRUE(hold->held());

    // The change and its update request arrive while the frame is held. They must cost no paint
    // now and no second one after the release.
    window.fill = Qt::blue;
    window.update();
    QApplication::processEvents();
    EXPECT_EQ(window.paints, 0);

    hold->release();
    EXPECT_FALSE(hold->held());
    QApplication::processEvents();
    EXPECT_EQ(window.paints, 1) << "one frame, with what changed while it was held";
    EXPECT_EQ(window.painted, QColor(Qt::blue));
}

TEST(FirstFrameHold, TheCapReleasesAFrameNobodyReleases)
{
    FirstFrameHoldWindow window;
    window.resize(320, 200);
    window.winId();
    new FirstFrameHold(&window, std::chrono::milliseconds(0));
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.paints, 1, 5000);
}

TEST(FirstFrameHold, AWindowOnScreenAlreadyIsNotHeld)
{
    FirstFrameHoldWindow window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.paints > 0, 5000);
    // The window has painted already, so held() must be false at once, although the cap is an hour
    // away.
    const FirstFrameHold* hold = new FirstFrameHold(&window, std::chrono::hours(1));
    EXPECT_FALSE(hold->held());
    window.update();
    // update() only schedules a paint, so the count read here is still the one from before it.
    const int before = window.paints;
    QTRY_VERIFY_WITH_TIMEOUT(window.paints > before, 5000);
}

// What waits for a canvas's pictures looks again once per turn of the event
// loop after pictures change, however many changed, and after the canvas is
// laid out anew; and no more once the watch is gone.
TEST(CanvasPicturesWatch, LooksAgainOnceAfterPicturesChangeOrTheCanvasResizes)
{
    CanvasDocument document;
    InfiniteCanvasView canvas(&document);
    canvas.resize(400, 300);
    canvas.show();
    // Lets the events of the first show drain before the watch exists, so that they are not taken
    // for a change.
    QCoreApplication::processEvents();
    int checks = 0;
    auto* watch = new CanvasPicturesWatch(&canvas, [&] { ++checks; }, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 0) << "nothing changed yet";

    // The three signals are emitted without a turn of the loop between them, so they must fold
    // into one check.
    for (int i = 0; i < 3; ++i)
        Q_EMIT canvas.picturesChanged();
    EXPECT_EQ(checks, 0) << "the check waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 1) << "three arrivals in one turn, one check";

    // Posted events are delivered first and the loop is turned after that, so a check scheduled by
    // the new layout has run before it is counted.
    canvas.resize(500, 300);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 2) << "a new size, a new look";

    // The canvas outlives the watch, so the signal that follows shows that nothing is still
    // connected to the callback.
    delete watch;
    Q_EMIT canvas.picturesChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 2);
}
