#pragma once

#include "support/test_support.h"

#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace quorvel::testing {

// A PATH holding only stand-ins for the desktop's launchers (xdg-open, gio,
// dbus-send), each a small shell script that records its arguments in
// "<name>.log" and ends with the exit code it was given; a launcher given no
// code is missing altogether. The PATH is set for the object's lifetime.
class DesktopLaunchers {
public:
    struct Codes {
        std::optional<int> xdgOpen;
        std::optional<int> gio;
        std::optional<int> dbusSend;
    };

    explicit DesktopLaunchers(Codes codes)
    {
        write(QStringLiteral("xdg-open"), codes.xdgOpen);
        write(QStringLiteral("gio"), codes.gio);
        write(QStringLiteral("dbus-send"), codes.dbusSend);
        path_ = std::make_unique<ScopedEnvironment>("PATH", folder_.path());
    }

    // What a launcher was called with, one call a line; empty when never run.
    QString calls(const QString& name) const
    {
        QFile log(folder_.file(name + QStringLiteral(".log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QString folder() const { return folder_.path(); }

private:
    void write(const QString& name, std::optional<int> code)
    {
        if (!code)
            return;
        const QString script = QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1.log'\nexit %2\n").arg(folder_.file(name)).arg(*code);
        QFile file(folder_.file(name));
        file.open(QIODevice::WriteOnly);
        file.write(script.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    TempFolder folder_;
    std::unique_ptr<ScopedEnvironment> path_;
};

} // namespace quorvel::testing
