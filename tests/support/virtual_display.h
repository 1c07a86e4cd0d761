/*
 * Runs Xvfb as a child process for the object's lifetime and turns the display number it prints
 * into a name such as ":5". The constructor blocks until the number arrives or a limit passes. The
 * name stays empty when Xvfb is not found, does not start or prints no number, so a test has to
 * check it before use.
 */
#pragma once

#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace quorvel::testing {

// A private X server for one test; its display number is read from the
// descriptor Xvfb writes it to once it accepts connections.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        server_.setProgram(xvfb);
        server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("640x480x24")});
        server_.start();
        if (!server_.waitForStarted(5000))
            return;
        QByteArray output;
        // Output can come in pieces, so it is gathered until a newline marks the number as
        // complete.
        processEventsUntil([&] {
            server_.waitForReadyRead(50);
            output += server_.readAllStandardOutput();
            return output.contains('\n');
        });
        bool ok = false;
        const int number = output.trimmed().toInt(&ok);
        if (ok)
            name_ = QStringLiteral(":%1").arg(number);
    }
    ~VirtualDisplay()
    {
        server_.kill();
        server_.waitForFinished(5000);
    }
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

} // namespace quorvel::testing
