#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace quorvel {

// A workspace operation the workspace's own rules refuse (a name it cannot
// take, the Waiting Room's fixed place), with the plain sentence the user
// is shown.
class WorkspaceRefusal : public std::runtime_error {
public:
    explicit WorkspaceRefusal(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};

// The typed failures the workspace raises, each with its one fixed message.
// Raised through these functions so the workspace has one place that knows
// which error type carries which case.
[[noreturn]] void throwWorkspaceUnavailable();
[[noreturn]] void throwInvalidPackage(const QString& reason);
[[noreturn]] void throwInboxUnavailable();
[[noreturn]] void throwInboxConflict();
// The Waiting Room cannot be renamed, moved or deleted.
[[noreturn]] void throwInboxImmovable();
// A board or project name the workspace's name rule refuses.
[[noreturn]] void throwInvalidName();

// The reason a refused board or project name carries.
QString invalidNameReason();
QString shareDestinationReason();

// The user-facing message of any failure: the fixed text of the typed
// errors, the system's own text for file-system, database and JSON errors.
QString errorMessage(const std::exception_ptr& error);
QString errorMessage(const std::exception& error);

} // namespace quorvel
