/*
 * Raises the workspace's typed errors and turns a caught failure back into text for the user. The
 * throw functions choose the error type and case. The errorMessage overloads work the other way:
 * the pointer form unwraps the exception and hands it to the reference form, which picks the text
 * by its dynamic type.
 */
#include "workspace/workspace_errors.h"

#include "document/persistence_error.h"
#include "store/inbox_error.h"

namespace quorvel {

void throwWorkspaceUnavailable()
{
    throw PersistenceError::workspaceUnavailable();
}

void throwInvalidPackage(const QString& reason)
{
    throw PersistenceError::invalidPackage(reason);
}

void throwInboxUnavailable()
{
    throw InboxError(InboxError::Case::Unavailable);
}

void throwInboxConflict()
{
    throw InboxError(InboxError::Case::Conflict);
}

void throwInboxImmovable()
{
    throw WorkspaceRefusal(QStringLiteral("The Waiting Room can't be renamed, moved or deleted."));
}

void throwInvalidName()
{
    // Uses the shared sentence, so the thrown error and code that only shows the reason have the
    // same wording.
    throw WorkspaceRefusal(invalidNameReason());
}

QString invalidNameReason()
{
    return QStringLiteral("Choose a short name without slashes, colons, or a leading dot");
}

QString shareDestinationReason()
{
    return QStringLiteral("Choose a different destination from a board in this workspace");
}

QString errorMessage(const std::exception& error)
{
    if (const auto* persistence = dynamic_cast<const PersistenceError*>(&error))
        return persistence->errorDescription();
    if (const auto* inbox = dynamic_cast<const InboxError*>(&error))
        return inbox->message();
    if (const auto* refusal = dynamic_cast<const WorkspaceRefusal*>(&error))
        return refusal->message();
    // Types not matched above fall back to their what() text, read as UTF-8.
    return QString::fromStdString(error.what());
}

QString errorMessage(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so no error gives an empty string.
    if (!error)
        return {};
    try {
        // An exception pointer cannot be inspected directly. Catching by reference keeps the real
        // type for the casts in the other overload.
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return errorMessage(failure);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace quorvel
