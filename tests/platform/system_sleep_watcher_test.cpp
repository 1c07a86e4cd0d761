// The system's sleep as logind announces it on the system bus.
#include "platform/system_sleep_watcher.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvel;

TEST(SystemSleepWatcher, SleepIsAnnouncedOnlyAsItStarts)
{
    // logind's PrepareForSleep(true) before sleeping, (false) after waking;
    // the signal's handler is called as the bus would call it.
    SystemSleepWatcher& watcher = SystemSleepWatcher::shared();
    QSignalSpy sleeps(&watcher, &SystemSleepWatcher::willSleep);
    ASSERT_TRUE(QMetaObject::invokeMethod(&watcher, "prepareForSleep", Q_ARG(bool, true)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&watcher, "prepareForSleep", Q_ARG(bool, false)));
    EXPECT_EQ(sleeps.count(), 1);
}
