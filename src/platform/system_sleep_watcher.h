#pragma once

#include <QObject>

namespace quorvel {

// Tells when the system is about to sleep: logind's PrepareForSleep(true) on
// the system bus. Where there is no system bus or no logind (containers,
// some CI machines) it never fires, and that is no error.
//
// Connecting to the system bus costs a socket connect and a handshake with
// the bus daemon (or a failed connect where there is none), so nothing is
// connected until a caller that plays media asks for it with listen().
class SystemSleepWatcher final : public QObject {
    Q_OBJECT
public:
    // The process-wide watcher, made on first use, not yet listening.
    static SystemSleepWatcher& shared();

    // Connects to the system bus and subscribes to logind's signal; only the
    // first call does anything. Main thread only.
    void listen();
    // Whether listen() has asked the system bus for a connection, whether
    // or not there was a bus to connect to.
    bool askedTheBus() const { return askedTheBus_; }
    // Whether it is listening to logind.
    bool listening() const { return listening_; }

Q_SIGNALS:
    void willSleep();

private:
    SystemSleepWatcher() = default;
    Q_SLOT void prepareForSleep(bool start);

    bool askedTheBus_ = false;
    bool listening_ = false;
};

} // namespace quorvel
