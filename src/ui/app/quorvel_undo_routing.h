#pragma once

#include "document/canvas_document.h"

#include <functional>

class QWidget;

namespace quorvel {

// The Waiting Room's undo history, as the Edit menu reaches it.
class InboxUndo {
public:
    virtual ~InboxUndo() = default;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// Where the Edit menu's Undo and Redo go: an editable text editor first
// (which consumes the step even with nothing to undo), then the Waiting
// Room, then the board. Undo on a board reverts a pending AI change before
// the board's own history; Redo never reaches an AI change.
class QuorvelUndoRouting {
public:
    enum class Target { None, Editor, Inbox, Document, AIChange };

    // Reverts an AI change set's operations on the user's behalf.
    using AIRevert = std::function<void(const AIChangeReference&)>;

    // The editor is the focused widget when it is a text editor (QLineEdit,
    // QTextEdit, QPlainTextEdit), else null.
    static Target perform(bool redo, QWidget* editor, InboxUndo* inbox, CanvasDocument* document,
                          const AIRevert& revertAI);

    static bool isTextEditor(const QWidget* widget);
    static bool isEditableTextEditor(const QWidget* widget);
};

} // namespace quorvel
