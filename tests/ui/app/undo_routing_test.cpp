/*
 * Checks which receiver gets an undo or redo when several could take it: the focused editor, the
 * waiting room, a pending AI change or the board's own history. Receivers that are absent are
 * passed to perform() as null, and its return value names the one chosen. The tests compare that
 * value with the side effects on the editor, the document and the revert callback, so a right
 * answer with a wrong effect also fails.
 */
#include "ui/app/quorvel_undo_routing.h"
#include "document/canvas_document.h"

#include <QLineEdit>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

struct CountingInbox : InboxUndo {
    void undo() override { ++undos; }
    void redo() override { ++redos; }
    int undos = 0;
    int redos = 0;
};

using Target = QuorvelUndoRouting::Target;

// One situation and the receiver expected to take the command. The flags inbox and document say
// whether that receiver is passed at all, and aiChange whether the document has an AI change
// pending.
struct RoutingCase {
    const char* name;
    enum Editor { None, EditableWithHistory, EditableEmpty, ReadOnly } editor;
    bool inbox;
    bool document;
    bool aiChange;
    bool redo;
    Target expected;
};

TEST(QuorvelUndoRouting, EditorThenWaitingRoomThenAIChangeThenBoard)
{
    // The first row offers every receiver at once and expects the editor. The later rows take
    // receivers away to show who comes next, down to None when nothing is left.
    const RoutingCase cases[] = {
        {"editable editor with history", RoutingCase::EditableWithHistory, true, true, true, false, Target::Editor},
        {"editable editor without history consumes", RoutingCase::EditableEmpty, false, true, false, false, Target::Editor},
        {"read-only editor is passed over", RoutingCase::ReadOnly, false, true, false, false, Target::Document},
        {"waiting room", RoutingCase::None, true, false, false, false, Target::Inbox},
        {"waiting room redo", RoutingCase::None, true, false, false, true, Target::Inbox},
        {"board undo", RoutingCase::None, false, true, false, false, Target::Document},
        {"pending AI change first", RoutingCase::None, false, true, true, false, Target::AIChange},
        {"redo never reaches an AI change", RoutingCase::None, false, true, true, true, Target::Document},
        {"nothing focused", RoutingCase::None, false, false, false, false, Target::None},
    };
    for (const RoutingCase& item : cases) {
        SCOPED_TRACE(item.name);
        QLineEdit line;
        QTextEdit text;
        QWidget* editor = nullptr;
        if (item.editor == RoutingCase::EditableWithHistory) {
            line.setText(QStringLiteral("a"));
            // setText() clears the history of a line edit while insert() adds a step to it. The
            // text is "ab" with one step to undo, so a performed undo leaves "a", which is checked
            // below.
            line.insert(QStringLiteral("b"));
            editor = &line;
        } else if (item.editor == RoutingCase::EditableEmpty) {
            // An editable field with nothing to undo still takes the command, so an undo typed
            // there does not silently change the board.
            editor = &line;
        } else if (item.editor == RoutingCase::ReadOnly) {
            text.setPlainText(QStringLiteral("fixed"));
            text.setReadOnly(true);
            editor = &text;
        }
        CountingInbox inbox;
        CanvasDocument document;
        // Gives the board one step to undo and nothing to redo. Undoing it empties the document,
        // which shows whether the board's history was used.
        const QUuid note = document.add(CanvasElementKind::note(QStringLiteral("n")));
        if (item.aiChange)
            document.setLastAIChange(AIChangeReference {QUuid::createUuid(), {QUuid::createUuid()}});
        QList<AIChangeReference> reverted;
        const Target target = QuorvelUndoRouting::perform(item.redo, editor, item.inbox ? &inbox : nullptr,
                                                   item.document ? &document : nullptr,
                                                   [&](const AIChangeReference& change) { reverted.append(change); });
        EXPECT_EQ(target, item.expected);
        // The callback must run once for an AI change and not at all for any other target.
        EXPECT_EQ(reverted.size(), target == Target::AIChange ? 1 : 0);
        if (target == Target::AIChange) {
            EXPECT_FALSE(document.lastAIChange()) << "cleared before the revert";
            EXPECT_EQ(document.elements().size(), 1) << "the board's history is untouched";
        }
        if (target == Target::Document && !item.redo) {
            EXPECT_TRUE(document.elements().isEmpty()) << "the note was undone";
        }
        if (item.editor == RoutingCase::EditableWithHistory) {
            EXPECT_EQ(line.text(), QStringLiteral("a"));
        }
        // When the editor or the waiting room takes the command, the note must still be on the
        // board.
        if (target == Target::Editor || target == Target::Inbox) {
            EXPECT_TRUE(std::any_of(document.elements().cbegin(), document.elements().cend(),
                                    [&](const CanvasElement& e) { return e.id == note; }));
        }
    }
}

TEST(QuorvelUndoRouting, SecondUndoAfterAnAIChangeGoesToTheBoardHistory)
{
    CanvasDocument document;
    document.add(CanvasElementKind::note(QStringLiteral("mine")));
    document.setLastAIChange(AIChangeReference {QUuid::createUuid(), {}});
    int reverts = 0;
    const auto revert = [&](const AIChangeReference&) { ++reverts; };
    // The first undo uses up the pending AI change and leaves the note alone. With that reference
    // cleared, the same call falls through to the board's history and removes the note, while the
    // revert count stays at 1.
    EXPECT_EQ(QuorvelUndoRouting::perform(false, nullptr, nullptr, &document, revert), QuorvelUndoRouting::Target::AIChange);
    EXPECT_EQ(QuorvelUndoRouting::perform(false, nullptr, nullptr, &document, revert), QuorvelUndoRouting::Target::Document);
    EXPECT_EQ(reverts, 1);
    EXPECT_TRUE(document.elements().isEmpty());
}

} // namespace
} // namespace quorvel::testing
