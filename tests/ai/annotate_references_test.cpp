// quorvel_annotate_references: anchors by element kind, refusals of one
// note, the limit of notes per item, and what a note keeps when stored.
#include "ai/edit_tools_fixture.h"

#include "values/palette_data.h"

namespace quorvel::testing {
namespace {

class AnnotateReferences : public EditToolsFixture {
protected:
    QuorvelMCPResponse annotate(JsonArray notes, const QString& key = QStringLiteral("n1"))
    {
        return call(QStringLiteral("quorvel_annotate_references"), JsonObject{{QStringLiteral("annotations"), std::move(notes)}}, key);
    }
};

TEST_F(AnnotateReferences, AnchorsEachNoteToItsKindOrSkipsIt)
{
    const CanvasElement image = aiImage(0, 0);
    const CanvasElement palette = aiOwned(readPalette(QStringLiteral("P"), {Color{1, 0, 0, 1}, Color{0, 1, 0, 1}, Color{0, 0, 1, 1}}, 500, 0));
    const CanvasElement note = readNote(QStringLiteral("A passage of text"), 900, 0);
    putElements(boardA, {image, palette, note});

    struct Case {
        const char* name;
        QString reference;
        JsonObject fields;
        QString skipReason; // empty when added
        QString target;
    };
    const QList<Case> cases{
        {"point on an image", ref(image), {{QStringLiteral("point_x"), 0.25}, {QStringLiteral("point_y"), 0.5}}, {}, QStringLiteral("image")},
        {"region past the edge", ref(image),
         {{QStringLiteral("region_x"), 0.8}, {QStringLiteral("region_y"), 0.1}, {QStringLiteral("region_width"), 0.3}, {QStringLiteral("region_height"), 0.1}},
         QStringLiteral("The note or its anchor is invalid, or the item has too many notes."), {}},
        {"last swatch", ref(palette), {{QStringLiteral("swatch_index"), 2}}, {}, QStringLiteral("swatch")},
        {"swatch past the end", ref(palette), {{QStringLiteral("swatch_index"), 3}}, QStringLiteral("swatch_index is out of range or not a palette."), {}},
        {"time on an image", ref(image), {{QStringLiteral("time_seconds"), 2.0}}, QStringLiteral("time_seconds applies to videos."), {}},
        {"quote in a note", ref(note), {{QStringLiteral("text_quote"), QStringLiteral("passage")}}, {}, QStringLiteral("text")},
        {"blank body", ref(note), {{QStringLiteral("body"), QStringLiteral("   ")}}, QStringLiteral("body is required."), {}},
    };
    JsonArray notes;
    for (const Case& c : cases) {
        JsonObject object = c.fields;
        object.insert({QStringLiteral("reference_id"), c.reference});
        object.insert({QStringLiteral("body"), QStringLiteral("Look here")});
        notes.emplace_back(object);
    }
    const QuorvelMCPResponse reply = annotate(notes);
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Added 3 notes");
    EXPECT_EQ(reply.payload.at(QStringLiteral("annotated_count")).toInteger(), 3);

    QStringList reasons;
    for (const JsonValue& entry : reply.payload.at(QStringLiteral("skipped")).toArray())
        reasons.append(entry[QStringLiteral("reason")].toString());
    QStringList wantedReasons;
    for (const Case& c : cases) {
        if (!c.skipReason.isEmpty())
            wantedReasons.append(c.skipReason);
    }
    EXPECT_EQ(reasons, wantedReasons);

    // Saved, closed and opened again from the board's file: author, client
    // and change set stay (the annotation list badges a note whose author is
    // "ai").
    awaitResult(registry->saveIfOpen(boardA.id));
    registry->remove(boardA.id);
    ASSERT_FALSE(registry->isOpen(boardA.id));
    const CanvasElement storedImage = on(image);
    ASSERT_TRUE(registry->isOpen(boardA.id));
    ASSERT_EQ(storedImage.annotations.size(), 1);
    const ElementAnnotation& pinned = storedImage.annotations[0];
    EXPECT_EQ(pinned.anchor.target, u"image");
    EXPECT_EQ(pinned.anchor.source, uuidText(image.kind.imageAsset()->id));
    EXPECT_EQ(pinned.anchor.region, (AnnotationRegion{0.25, 0.5, 0, 0}));
    EXPECT_EQ(pinned.author, QStringLiteral("ai"));
    EXPECT_EQ(pinned.client, QStringLiteral("Claude"));
    EXPECT_EQ(pinned.changesetID, parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
    ASSERT_EQ(on(palette).annotations.size(), 1);
    EXPECT_EQ(on(palette).annotations[0].anchor.swatchID, palette.kind.paletteData()->swatches[2].id);
    ASSERT_EQ(on(note).annotations.size(), 1);
    EXPECT_EQ(on(note).annotations[0].anchor.text->exact, u"passage");
    EXPECT_EQ(on(note).annotations[0].anchor.text->length, 7);
}

TEST_F(AnnotateReferences, AnItemHoldsAtMost256Notes)
{
    CanvasElement image = aiImage(0, 0);
    for (int i = 0; i < 255; ++i) {
        ElementAnnotation existing;
        existing.id = makeUuid();
        existing.body = QStringLiteral("n%1").arg(i);
        image.annotations.append(existing);
    }
    putElements(boardA, {image});
    const JsonObject note{{QStringLiteral("reference_id"), ref(image)}, {QStringLiteral("body"), QStringLiteral("one more")}};
    const QuorvelMCPResponse reply = annotate(JsonArray{note, note});
    EXPECT_EQ(reply.payload.at(QStringLiteral("annotated_count")).toInteger(), 1);
    ASSERT_EQ(reply.payload.at(QStringLiteral("skipped")).toArray().size(), 1u);
    EXPECT_EQ(on(image).annotations.size(), 256);
}

} // namespace
} // namespace quorvel::testing
