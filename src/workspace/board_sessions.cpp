/*
 * Gives the answers that fit a workspace with no open boards. Requests with nothing to act on
 * finish at once with success, while renaming and sharing return a failed future. Discarding local
 * state still does real work, because it concerns a folder and a setting that outlive an open
 * board.
 */
#include "workspace/board_sessions.h"

#include "store/board_store.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "workspace/workspace_errors.h"

#include <QDir>

namespace quorvel {

namespace {

QFuture<void> done()
{
    return QtFuture::makeReadyFuture();
}

QFuture<void> unavailable()
{
    // Throwing and catching on the spot turns the typed error into an exception pointer, so the
    // caller meets it in the future and not as an exception from the call.
    try {
        throwWorkspaceUnavailable();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

} // namespace

bool ClosedBoardSessions::isOpen(const QUuid&) const { return false; }
QFuture<void> ClosedBoardSessions::saveIfOpen(const QUuid&) { return done(); }
QFuture<void> ClosedBoardSessions::updateURL(const QUuid&, const QString&) { return done(); }
QFuture<void> ClosedBoardSessions::renameTitle(const QUuid&, const QString&) { return unavailable(); }
QFuture<void> ClosedBoardSessions::share(const QUuid&, const QString&) { return unavailable(); }
QFuture<void> ClosedBoardSessions::stopMetadata(const QUuid&) { return done(); }
QFuture<void> ClosedBoardSessions::resumeMetadata(const QUuid&) { return done(); }
void ClosedBoardSessions::remove(const QUuid&) {}
void ClosedBoardSessions::holdSaves(const QUuid&) {}
void ClosedBoardSessions::releaseSaves(const QUuid&) {}

void ClosedBoardSessions::discardLocalState(const QUuid& id)
{
    // A board closed in this process may still have left its working copy
    // behind (it is kept after closing for crash recovery).
    QDir(BoardStore::workingDirectoryFor(id)).removeRecursively();
    // RegistryBoardSessions::discardLocalState builds the same key, so the two must change
    // together.
    UserDefaults::standard().remove(QStringLiteral("quorvel.camera.") + uuidText(id));
}

} // namespace quorvel
