// A dry run of each editing tool predicts the real call and changes nothing.
#include "ai/edit_tools_fixture.h"

namespace quorvel::testing {
namespace {

class EditToolsDryRun : public EditToolsFixture {};

TEST_F(EditToolsDryRun, GivesTheCountsAndSkipsOfTheRealCallAndChangesNothing)
{
    const CanvasElement a = aiImage(0, 0), b = aiImage(500, 300);
    // aiImage marks its own elements, so the note needs wrapping for all three items to carry AI
    // provenance.
    const CanvasElement note = aiOwned(readNote(QStringLiteral("note"), 1000, 0));
    putElements(boardA, {a, b, note});
    // The board id is real and the element id fresh, so the reference is well formed but matches
    // no element. Each case passes it beside a real one, so the skipped lists are compared on
    // input with a missing item.
    const QString gone = uuidText(boardA.id) + u':' + uuidText(makeUuid());

    struct Case {
        QString tool;
        JsonObject arguments;
        QString countKey; // empty: compare the length of "updated"
    };
    // The cases share one board and run in this order, each on what the earlier real calls left.
    // Removal comes last because it deletes the note that the update case still needs.
    const QList<Case> cases{
        {QStringLiteral("quorvel_arrange_board"),
         {{QStringLiteral("board_id"), uuidText(boardA.id)},
          {QStringLiteral("sections"), JsonArray{JsonObject{{QStringLiteral("title"), QStringLiteral("Set")},
                                                            {QStringLiteral("reference_ids"), strings({ref(a), ref(b), gone})}}}}},
         {}},
        {QStringLiteral("quorvel_annotate_references"),
         {{QStringLiteral("annotations"), JsonArray{JsonObject{{QStringLiteral("reference_id"), ref(a)}, {QStringLiteral("body"), QStringLiteral("x")}},
                                                    JsonObject{{QStringLiteral("reference_id"), gone}, {QStringLiteral("body"), QStringLiteral("x")}}}}},
         QStringLiteral("annotated_count")},
        {QStringLiteral("quorvel_update_references"),
         {{QStringLiteral("updates"), JsonArray{JsonObject{{QStringLiteral("reference_id"), ref(note)}, {QStringLiteral("size"), QStringLiteral("large")}},
                                                JsonObject{{QStringLiteral("reference_id"), gone}, {QStringLiteral("size"), QStringLiteral("large")}}}}},
         {}},
        {QStringLiteral("quorvel_remove_references"), {{QStringLiteral("reference_ids"), strings({ref(note), gone})}}, QStringLiteral("removed_count")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Taken anew for each case, since the previous case's real call has changed the board.
        const QList<CanvasElement> before = elementsOf(boardA);
        JsonObject dry = c.arguments;
        // Set on the copy only, so c.arguments goes to the real call below without it.
        dry.insert_or_assign(QStringLiteral("dry_run"), true);
        // The counter rises here and is reused by the real call: the first case sends d1, then r1,
        // so the two never share a request key.
        const QuorvelMCPResponse planned = call(c.tool, dry, QStringLiteral("d%1").arg(++n));
        ASSERT_EQ(replyStatus(planned), u"ok") << c.tool.toStdString() << replyText(planned, QStringLiteral("message")).toStdString();
        EXPECT_EQ(planned.payload.at(QStringLiteral("dry_run")), JsonValue(true));
        EXPECT_EQ(elementsOf(boardA), before) << c.tool.toStdString();

        const QuorvelMCPResponse real = call(c.tool, c.arguments, QStringLiteral("r%1").arg(n));
        ASSERT_EQ(replyStatus(real), u"ok") << c.tool.toStdString();
        const QString key = c.countKey.isEmpty() ? QStringLiteral("updated") : c.countKey;
        // Only the array lengths are compared here, so entries that differ in content still pass.
        if (c.countKey.isEmpty())
            EXPECT_EQ(planned.payload.at(key).toArray().size(), real.payload.at(key).toArray().size()) << c.tool.toStdString();
        else
            EXPECT_EQ(planned.payload.at(key), real.payload.at(key)) << c.tool.toStdString();
        EXPECT_EQ(planned.payload.at(QStringLiteral("skipped")), real.payload.at(QStringLiteral("skipped"))) << c.tool.toStdString();
        // Without this, a tool that does nothing at all could pass the equal counts and the
        // unchanged board above.
        EXPECT_NE(elementsOf(boardA), before) << c.tool.toStdString();
    }
}

} // namespace
} // namespace quorvel::testing
