// The editing tools decide on approval from a short reading of the board and
// then lease it: an item the user adopts in between is never rewritten,
// moved or deleted on the strength of the earlier decision.
#include "ai/edit_tools_fixture.h"

namespace quorvel::testing {
namespace {

class EditToolsOwnership : public EditToolsFixture {};

TEST_F(EditToolsOwnership, RefusesWhenTheUserAdoptedAnItemAfterTheDecision)
{
    struct Case {
        const char* tool;
        std::function<JsonObject(const QString& reference)> arguments;
    };
    const QList<Case> cases{
        {"quorvel_update_references",
         [](const QString& reference) {
             return JsonObject{{QStringLiteral("updates"),
                                JsonArray{JsonObject{{QStringLiteral("reference_id"), reference}, {QStringLiteral("note_text"), QStringLiteral("rewritten")}}}}};
         }},
        {"quorvel_arrange_board",
         [this](const QString& reference) {
             return JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)},
                               {QStringLiteral("sections"),
                                JsonArray{JsonObject{{QStringLiteral("title"), QStringLiteral("Drafts")}, {QStringLiteral("reference_ids"), JsonArray{reference}}}}}};
         }},
        {"quorvel_remove_references", [](const QString& reference) { return JsonObject{{QStringLiteral("reference_ids"), JsonArray{reference}}}; }},
    };
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const CanvasElement note = aiOwned(readNote(QStringLiteral("draft"), 4000, 4000));
        putElements(boardA, {note});
        // The user adopts the note once the decision is made, before the edit leases the board.
        bool adopted = false;
        const QMetaObject::Connection hook = QObject::connect(&liveWrites, &QuorvelLiveWrites::changed, [&] {
            if (adopted)
                return;
            adopted = true;
            CanvasElement mine = note;
            mine.provenance = note.provenance->adoptedNow();
            putElements(boardA, {mine});
        });
        const QuorvelMCPResponse reply = call(QString::fromLatin1(c.tool), c.arguments(ref(note)), QStringLiteral("own-%1").arg(++key));
        QObject::disconnect(hook);
        ASSERT_TRUE(adopted);
        EXPECT_EQ(replyStatus(reply), u"REVISION_CONFLICT") << replyText(reply, QStringLiteral("message")).toStdString();
        const CanvasElement now = on(note);
        EXPECT_EQ(now.id, note.id);
        EXPECT_EQ(*now.kind.noteText(), u"draft");
        EXPECT_EQ(now.position, note.position);
        EXPECT_EQ(now.size, note.size);
    }
}

} // namespace
} // namespace quorvel::testing
