// When media may run: application active, window shown, not minimised and
// exposed, read from a real window on the offscreen platform.
#include "platform/media_visibility_watcher.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>

using namespace quorvel;
using namespace quorvel::testing;

TEST(MediaVisibilityWatcher, RuleNeedsAllFour)
{
    using State = MediaVisibilityWatcher::State;
    struct Case {
        const char* name;
        State state;
        bool allows;
    };
    const Case cases[] = {
        {"all hold", {true, true, false, true}, true},
        {"application inactive", {false, true, false, true}, false},
        {"window hidden", {true, false, false, true}, false},
        {"window minimised", {true, true, true, true}, false},
        {"window not exposed", {true, true, false, false}, false},
        {"nothing holds", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaVisibilityWatcher::allows(c.state), c.allows) << c.name;
}

TEST(MediaVisibilityWatcher, FollowsARealWindow)
{
    QWindow window;
    window.resize(200, 120);
    MediaVisibilityWatcher watcher;
    QSignalSpy changes(&watcher, &MediaVisibilityWatcher::mediaMayRunChanged);
    watcher.setWindow(&window);
    EXPECT_FALSE(watcher.mediaMayRun()) << "a window never shown";

    window.show();
    window.requestActivate();
    ASSERT_TRUE(processEventsUntil([&] { return watcher.mediaMayRun(); }));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.last().at(0).toBool());

    window.showMinimized();
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.mediaMayRun(); }));
    EXPECT_TRUE(watcher.state().minimised);

    window.showNormal();
    window.requestActivate();
    ASSERT_TRUE(processEventsUntil([&] { return watcher.mediaMayRun(); }));

    // Another application became active (the window system says so through
    // the application's state signal), then this one again.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(watcher.mediaMayRun());
    EXPECT_FALSE(watcher.state().applicationActive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(watcher.mediaMayRun());

    window.hide();
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.mediaMayRun(); }));
    EXPECT_FALSE(watcher.state().windowShown);
    EXPECT_TRUE(processEventsUntil([&] { return !watcher.state().exposed; }));
    EXPECT_EQ(changes.count(), 6) << "one signal per change of the answer";
}

TEST(MediaVisibilityWatcher, NoWindowNoMedia)
{
    MediaVisibilityWatcher watcher;
    EXPECT_FALSE(watcher.mediaMayRun());
    auto* window = new QWindow;
    window->show();
    window->requestActivate();
    watcher.setWindow(window);
    ASSERT_TRUE(processEventsUntil([&] { return watcher.mediaMayRun(); }));
    delete window;
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.mediaMayRun(); }));
    EXPECT_EQ(watcher.window(), nullptr);
}
