/*
 * Sends one Undo or Redo step to exactly one target and reports which one took it. The candidates
 * are tried in a fixed order: an editable text editor, the inbox, then the document, where an undo
 * first looks for a recorded AI change. The first that applies ends the search, even if it had no
 * step to take.
 */
#include "ui/app/quorvel_undo_routing.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace quorvel {

bool QuorvelUndoRouting::isTextEditor(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget);
}

// The casts also give null for a null widget, so null and any other kind of widget both end at
// false.
bool QuorvelUndoRouting::isEditableTextEditor(const QWidget* widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    return false;
}

namespace {

// Takes one step only if the editor has one. A line edit answers for its own history, while the
// two multi-line editors keep theirs in their QTextDocument.
void stepEditor(QWidget* editor, bool redo)
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (redo && line->isRedoAvailable())
            line->redo();
        else if (!redo && line->isUndoAvailable())
            line->undo();
    } else if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        QTextDocument* document = text->document();
        if (redo && document->isRedoAvailable())
            text->redo();
        else if (!redo && document->isUndoAvailable())
            text->undo();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        QTextDocument* document = plain->document();
        if (redo && document->isRedoAvailable())
            plain->redo();
        else if (!redo && document->isUndoAvailable())
            plain->undo();
    }
}

} // namespace

QuorvelUndoRouting::Target QuorvelUndoRouting::perform(bool redo, QWidget* editor, InboxUndo* inbox, CanvasDocument* document,
                                         const AIRevert& revertAI)
{
    // A read-only editor is passed over, so with the focus in one the step goes on to the inbox or
    // the board.
    if (editor && isEditableTextEditor(editor)) {
        stepEditor(editor, redo);
        return Target::Editor;
    }
    if (inbox) {
        redo ? inbox->redo() : inbox->undo();
        return Target::Inbox;
    }
    if (!document)
        return Target::None;
    // Handled before the AI change is looked up, so a redo neither reverts nor clears it here.
    if (redo) {
        document->redo();
        return Target::Document;
    }
    // Held by value, so the reference stays usable for the revert after the document's own record
    // is cleared.
    if (const std::optional<AIChangeReference> change = document->lastAIChange()) {
        // Cleared before the revert starts, so a second Undo goes to the
        // board's own history even while the revert still runs.
        document->setLastAIChange(std::nullopt);
        if (revertAI)
            revertAI(*change);
        return Target::AIChange;
    }
    document->undo();
    return Target::Document;
}

} // namespace quorvel
