#pragma once

#include <QObject>

namespace quorvel {

// Tells when the system is about to sleep: logind's PrepareForSleep(true) on
// the system bus. Where there is no system bus or no logind (containers,
// some CI machines) it never fires, and that is no error.
class SystemSleepWatcher final : public QObject {
    Q_OBJECT
public:
    // The process-wide watcher, made on first use.
    static SystemSleepWatcher& shared();
    // Whether it is listening to logind.
    bool listening() const { return listening_; }

Q_SIGNALS:
    void willSleep();

private:
    SystemSleepWatcher();
    Q_SLOT void prepareForSleep(bool start);

    bool listening_ = false;
};

} // namespace quorvel
