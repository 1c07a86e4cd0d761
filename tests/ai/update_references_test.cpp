// quorvel_update_references: labels, note texts, sizes, palette colours,
// titles and moves; approval for the user's items; what a repeat keeps.
#include "ai/edit_tools_fixture.h"

#include "search/index/reference_projection.h"
#include "values/palette_data.h"

#include <QMetaObject>

namespace quorvel::testing {
namespace {

class UpdateReferences : public EditToolsFixture {
protected:
    QuorvelMCPResponse update(JsonArray edits, const QString& key = QStringLiteral("u1"))
    {
        return call(QStringLiteral("quorvel_update_references"), JsonObject{{QStringLiteral("updates"), std::move(edits)}}, key);
    }

    // The fields arrive by value, so the id is added to a private copy. It is written last and
    // replaces any reference_id among the fields.
    static JsonObject edit(const QString& reference, JsonObject fields)
    {
        fields.insert_or_assign(QStringLiteral("reference_id"), reference);
        return fields;
    }
};

TEST_F(UpdateReferences, AppliesEachFieldToTheKindsItFitsAndSkipsTheRest)
{
    // Starts with 15 labels and is offered three more. The limit is 16, so "a" fits and the other
    // two are dropped, which makes this edit both an update and a skip.
    CanvasElement labelled = aiOwned(readNote(QStringLiteral("many labels"), 0, 0));
    for (int i = 0; i < 15; ++i)
        labelled.labels.append(QStringLiteral("l%1").arg(i));
    const CanvasElement image = aiImage(400, 0);
    const CanvasElement note = aiOwned(readNote(QStringLiteral("grow me"), 800, 0, 200, 100));
    const CanvasElement named = aiOwned(readPalette(QStringLiteral("P"), {Color{0, 0, 1, 1}, Color{0, 1, 0, 1}}, 0, 400));
    const CanvasElement recoloured = aiOwned(readPalette(QStringLiteral("Q"), {Color{0, 0, 1, 1}, Color{0, 1, 0, 1}}, 400, 400));
    const CanvasElement huge = aiOwned(readNote(QStringLiteral("huge"), 0, 900, 3000, 100));
    putElements(boardA, {labelled, image, note, named, recoloured, huge});

    // Seven edits give four updates and four skips, because the labelled note counts in both.
    // Updated are the labelled note, the grown note, the recoloured palette and the huge note;
    // skipped are the bad id, the extra labels, the picture and the palette without a usable
    // colour.
    const QuorvelMCPResponse reply = update(JsonArray{
        edit(ref(labelled), {{QStringLiteral("labels_add"), strings({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})}}),
        edit(ref(image), {{QStringLiteral("note_text"), QStringLiteral("x")}, {QStringLiteral("labels_add"), strings({QStringLiteral("z")})}}),
        edit(ref(note), {{QStringLiteral("size"), QStringLiteral("hero")}}),
        edit(ref(named), {{QStringLiteral("palette_colors"), strings({QStringLiteral("red"), QStringLiteral("#F00")})}}),
        edit(ref(recoloured), {{QStringLiteral("palette_colors"), strings({QStringLiteral("#FF0000"), QStringLiteral("x")})}}),
        edit(ref(huge), {{QStringLiteral("size"), QStringLiteral("hero")}}),
        edit(QStringLiteral("not a reference"), {}),
    });
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Updated 4 references");

    const JsonArray skipped = reply.payload.at(QStringLiteral("skipped")).toArray();
    ASSERT_EQ(skipped.size(), 4u);
    // The edit with the unreadable id was sent last but is reported first, and under "?" in place
    // of the id. The other skips follow in the order of the call.
    EXPECT_EQ(skipped[0], JsonValue(QuorvelWriteService::skip(QStringLiteral("?"), QStringLiteral("INVALID_ARGUMENT"),
                                                              QStringLiteral("reference_id is required."))));
    EXPECT_EQ(skipped[1], JsonValue(QuorvelWriteService::skip(ref(labelled), QStringLiteral("LABELS_DROPPED"),
                                                              QStringLiteral("Some labels were not added: an item holds at most 16 labels, "
                                                                             "each 1\u201348 characters without commas or line breaks."))));
    EXPECT_EQ(skipped[2][QStringLiteral("reason")].toString(), u"note_text applies to notes only.");
    EXPECT_EQ(skipped[3][QStringLiteral("reason")].toString(), u"palette_colors applies to palettes.");

    EXPECT_EQ(on(labelled).labels.size(), 16);
    EXPECT_EQ(on(image), image) << "nothing of the refused edit applies, labels included";
    // The size "hero" turns 200 by 100 into 300 by 150, a factor of 1.5 on both sides, and the
    // position stays where it was.
    EXPECT_EQ(on(note).size, QSizeF(300, 150));
    EXPECT_EQ(on(note).position, note.position);
    // Neither "red" nor the short form "#F00" is accepted as a colour. With none left, the edit is
    // skipped and the old swatches stay, so a palette is not emptied by bad input.
    EXPECT_EQ(on(named).kind.paletteData()->swatches, named.kind.paletteData()->swatches);
    // One good colour is enough: "#FF0000" replaces both old swatches, and the "x" is dropped
    // without a skip entry of its own.
    ASSERT_EQ(on(recoloured).kind.paletteData()->swatches.size(), 1);
    EXPECT_EQ(on(recoloured).kind.paletteData()->swatches[0].color, (Color{1, 0, 0, 1}));
    // A size never grows past 4096 points a side.
    EXPECT_EQ(on(huge).size, QSizeF(4096, 150));
}

TEST_F(UpdateReferences, AsksBeforeUpdatingMoreThan25OfTheUsersItems)
{
    QList<CanvasElement> mine;
    for (int i = 0; i < 26; ++i)
        mine.append(readNote(QStringLiteral("mine %1").arg(i), i * 300, 0));
    putElements(boardA, mine);
    struct Case {
        int count;
        const char* status;
    };
    // The order matters. The run with 26 must leave the board untouched, which is checked by the
    // first note having no labels; had the run with 25 come first, that note would already carry
    // "tag". The pair also pins the limit: 25 still passes, 26 asks.
    for (const Case c : {Case{26, "APPROVAL_REQUIRED"}, Case{25, "ok"}}) {
        JsonArray edits;
        for (int i = 0; i < c.count; ++i)
            edits.emplace_back(edit(ref(mine[i]), {{QStringLiteral("labels_add"), strings({QStringLiteral("tag")})}}));
        // The keys n26 and n25 keep the two calls apart.
        const QuorvelMCPResponse reply = update(edits, QStringLiteral("n%1").arg(c.count));
        EXPECT_EQ(replyStatus(reply), QString::fromUtf8(c.status)) << c.count;
        if (c.count == 26) {
            EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Claude wants to update 26 of your references.");
            EXPECT_TRUE(on(mine[0]).labels.isEmpty());
        } else {
            EXPECT_EQ(on(mine[0]).labels, QStringList{QStringLiteral("tag")});
        }
    }
}

TEST_F(UpdateReferences, AMoveToAnExistingSectionLandsBesideItsGroup)
{
    // A titled group the index reads back, and an item far away.
    const CanvasElement heading = aiOwned(readNote(QStringLiteral("Warm"), 0, 0, 600, 40));
    // The three pictures are 184 wide and start at 0, 200 and 400, leaving gaps of 16 and ending
    // at 584, within the heading's 600. This tight row under the heading is what the index has to
    // recognise as one group.
    const CanvasElement a = aiImage(0, 60, QSize(960, 720), QSizeF(184, 138));
    const CanvasElement b = aiImage(200, 60, QSize(960, 720), QSizeF(184, 138));
    const CanvasElement c = aiImage(400, 60, QSize(960, 720), QSizeF(184, 138));
    const CanvasElement stray = aiImage(6000, 6000, QSize(960, 720), QSizeF(184, 138));
    putElements(boardA, {heading, a, b, c, stray});
    // The index is filled by hand from a snapshot of the stored board. Without this step it would
    // have no group titled "Warm" for the test to find.
    index->replace(boardA.id, awaitResult(registryStore(boardA)->run([this](BoardStore& store) {
        return ReferenceProjection::referenceSnapshot(store, boardA, QStringLiteral("Project"));
    })));
    QList<ReferenceCluster> groups = index->clusters({boardA.id});
    const auto warm = std::find_if(groups.begin(), groups.end(), [](const ReferenceCluster& g) { return g.title == QStringLiteral("Warm"); });
    // Stops the test before the iterator is dereferenced if the heading and pictures were not
    // grouped under that title.
    ASSERT_NE(warm, groups.end());
    // Copied before the update, since the expected spot is measured from the group as it was
    // without the moved picture.
    const QRectF group = warm->bounds;

    const QuorvelMCPResponse reply = update(JsonArray{edit(ref(stray), {{QStringLiteral("move_to_section"), QStringLiteral("Warm")}})});
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    const QRectF moved = on(stray).rect();
    // Appended right below the group, at its left edge and the gap of a
    // group's rows: its own members are no obstacles to that spot (else the
    // insertion search places it on its own grid).
    EXPECT_EQ(moved.topLeft(), QPointF(group.left(), group.bottom() + 24)) << moved.x() << "," << moved.y();
    // Landing below the group is not enough: the moved picture must not cover the heading or a
    // picture of the row either.
    for (const CanvasElement& member : {heading, a, b, c})
        EXPECT_FALSE(on(member).rect().intersects(moved));
}

} // namespace
} // namespace quorvel::testing
