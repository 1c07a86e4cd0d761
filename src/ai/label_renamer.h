#pragma once

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

class AIChangeCenter;
class BoardSessionRegistry;
class CanvasDocument;
class QuorvelMCPAppCoordinator;

struct LabelRenamerOptions {
    QuorvelMCPAppCoordinator* coordinator = nullptr; // the shared one when null
    BoardSessionRegistry* registry = nullptr;        // the shared one when null
    AIChangeCenter* center = nullptr;                // the shared one when null
    // The document of the board being edited, when one is.
    QPointer<CanvasDocument> editing;
};

// Renames one label on every element of every board of the workspace (the
// boards of every project, then the Waiting Room), board by board, and tells
// the user on the message line how it went. Each board is leased alone
// while it is read and written; a board another operation holds is left as
// it is and counted. The board the user is editing changes through its open
// document instead, as one undo step that keeps their unsaved edits.
class LabelRenamer {
public:
    using Options = LabelRenamerOptions;

    struct Outcome {
        int renamed = 0;  // boards whose elements carried the label and took the new name
        int busy = 0;     // boards another operation held
        int failed = 0;   // boards that could not be opened or written
        std::optional<QString> message;
    };

    LabelRenamer() = delete;

    // Starts the walk on the main thread and returns at once: each board
    // goes on when its store answers, so the main thread only takes short
    // turns and never waits in an event loop of its own. The future ends on
    // the main thread with the outcome, after the message is set; it never
    // fails. A new name that cleaning refuses, or no workspace, changes
    // nothing and says nothing.
    static QFuture<Outcome> rename(const QString& oldLabel, const QString& newLabel, const Options& options = {});

    // The labels of one element with every label equal to `matchKey`
    // (lower-cased) replaced by `cleanedNew`, cleaned and de-duplicated
    // again; nothing when no label matches.
    static std::optional<QStringList> renamed(const QStringList& labels, const QString& matchKey, const QString& cleanedNew);

    // The message line after a walk.
    static QString message(const QString& oldLabel, const QString& cleanedNew, int renamed, int busy, int failed);
};

} // namespace quorvel
