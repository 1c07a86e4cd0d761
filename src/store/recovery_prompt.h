#pragma once

#include <QString>
#include <QUuid>

#include <stdexcept>

namespace quorvel {

// Asks the user what to do with a board whose working copy holds edits that
// never reached its package. The application answers with a modal dialog,
// tests with a script. A dialog spins a nested event loop, so other
// main-thread work (including further opens) runs while it is up; the
// registry never asks twice at once.
class RecoveryPrompt {
public:
    enum class Choice { Recover, Discard };

    static QString messageText() { return QStringLiteral("Recover unsaved board changes?"); }
    static QString informativeText()
    {
        return QStringLiteral("Quorvel found edits that were saved locally but had not reached the board file.");
    }
    // In this order; the first is the default.
    static QString recoverButton() { return QStringLiteral("Recover"); }
    static QString discardButton() { return QStringLiteral("Discard"); }

    virtual ~RecoveryPrompt() = default;
    // Blocks until answered. `boardTitle` may be empty.
    virtual Choice ask(const QUuid& boardID, const QString& boardTitle) = 0;
};

// An open on behalf of a writer other than the user (a reference lease) found
// unsaved edits in the board's working copy. Only the user may decide
// whether they are recovered, so such an open refuses instead of prompting.
class RecoveryPendingError : public std::runtime_error {
public:
    RecoveryPendingError()
        : std::runtime_error(message().toStdString())
    {
    }
    static QString message()
    {
        return QStringLiteral("This board has unsaved changes waiting to be recovered. Open it in Quorvel first, then try again.");
    }
};

} // namespace quorvel
