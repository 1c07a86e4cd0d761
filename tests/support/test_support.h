#pragma once

#include <QByteArray>
#include <QImage>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace quorvel::testing {

// A temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
};

// Points the per-user application data folder (and with it the user
// defaults file) at a fresh temporary folder for the object's lifetime.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    QString path() const { return folder_.path(); }

private:
    TempFolder folder_;
    QByteArray previous_;
    bool hadPrevious_;
};

// Sets one environment variable (or clears it, given no value) for the
// object's lifetime, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString* value);
    ScopedEnvironment(const char* name, const QString& value)
        : ScopedEnvironment(name, &value)
    {
    }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool hadPrevious_;
    QByteArray previous_;
};

QByteArray readFileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);

// Spins the event loop until `done` is true or the limit passes (a safety
// net against hangs, not a timing assertion). Returns `done()`.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The permission bits of `path` itself (not what a link points to); -1 when
// it cannot be read.
int fileMode(const QString& path);

// Saves a picture of what a test drew for a person to look at, as
// `$QUORVEL_TEST_SHOTS/<name>` (folders made as needed); with that variable
// unset nothing is written. False only when a wanted picture was not saved.
bool saveTestShot(const QImage& image, const QString& name);

} // namespace quorvel::testing
