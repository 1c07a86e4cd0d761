#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace quorvel {

class CanvasDocument;
class Clock;
class UserDefaults;

// Where a board's edits go: the board session registry, the sole owner of
// open boards. commit() only marks the document as having changes to write
// and returns; the registry writes `elements` later on the main thread and
// copies them into the board's other open documents.
class DocumentCommitter {
public:
    virtual ~DocumentCommitter() = default;
    virtual void commit(CanvasDocument& document) = 0;
    // Asks the board's metadata engine to fetch a link's page again (a link
    // card's Retry); the result reaches the card like any other preview.
    virtual void retryLinkPreview(const QUuid& boardID, const QUuid& elementID)
    {
        Q_UNUSED(boardID);
        Q_UNUSED(elementID);
    }
};

// The AI change centre's side of a user edit: after every user edit of a
// board (not a fetched link preview) the centre keeps an AI draft board the
// user has started to work on. Never fails.
class UserEditListener {
public:
    virtual ~UserEditListener() = default;
    virtual void userEdited(const QUuid& boardID) = 0;
};

// Everything a canvas document works with beyond its own state. The
// committer and the listener are process-wide objects on the main thread
// that outlive every document; a document attached to a board without a
// committer cannot save its edits and says so in the log.
struct BoardCollaborators {
    DocumentCommitter* registry = nullptr;
    UserEditListener* aiChangeCenter = nullptr;
    // Where cameras are remembered; the standard user defaults when null.
    UserDefaults* userDefaults = nullptr;
    // Source of adoption times; the system clock when null.
    std::shared_ptr<Clock> clock;
};

// The save state of a board that every open document of it shows.
struct BoardSaveStatus {
    enum class State { Saving, Saved, Failed };

    State state = State::Saved;
    QString failureMessage; // the user-facing text of a failed save

    static BoardSaveStatus saving() { return { State::Saving, {} }; }
    static BoardSaveStatus saved() { return { State::Saved, {} }; }
    static BoardSaveStatus failed(const QString& message) { return { State::Failed, message }; }

    friend bool operator==(const BoardSaveStatus& a, const BoardSaveStatus& b) = default;
};

} // namespace quorvel
