// quorvel_annotate_references: anchors by element kind, refusals of one
// note, the limit of notes per item, and what a note keeps when stored.
#include "ai/edit_tools_fixture.h"

#include "ai/bridge/json_value.h"
#include "ai/tools/quorvel_board_reading_tools.h"
#include "values/palette_data.h"

namespace quorvel::testing {
namespace {

class AnnotateReferences : public EditToolsFixture {
protected:
    // The key goes along as the call's request key. A test that annotates more than once should
    // pass a different one each time, as the default is fixed.
    QuorvelMCPResponse annotate(JsonArray notes, const QString& key = QStringLiteral("n1"))
    {
        return call(QStringLiteral("quorvel_annotate_references"), JsonObject{{QStringLiteral("annotations"), std::move(notes)}}, key);
    }
};

// Sends good and bad notes in one call, to show that a refused note is skipped with its reason
// while the others are still added and the reply stays "ok".
TEST_F(AnnotateReferences, AnchorsEachNoteToItsKindOrSkipsIt)
{
    const CanvasElement image = aiImage(0, 0);
    // Three swatches make 0 to 2 the valid indexes, so the rows below try 2 as the last good one
    // and 3 as the first bad one.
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
    // Three rows are added and four skipped. The region row fails because 0.8 + 0.3 = 1.1 reaches
    // past the right edge, where 1 is the full width; its height, 0.1 + 0.1, would fit.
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
        // The blank-body row already has a body, and insert leaves an existing key as it is, so
        // its three spaces survive and reach the tool.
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
    // Collected in row order, so the comparison also checks that skipped notes are reported in the
    // order they were sent.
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
    // Drops the open board so that the next read cannot be answered from memory. The two checks
    // around on(image) prove that the board was closed and that reading the element opened it
    // again.
    registry->remove(boardA.id);
    ASSERT_FALSE(registry->isOpen(boardA.id));
    const CanvasElement storedImage = on(image);
    ASSERT_TRUE(registry->isOpen(boardA.id));
    ASSERT_EQ(storedImage.annotations.size(), 1);
    const ElementAnnotation& pinned = storedImage.annotations[0];
    EXPECT_EQ(pinned.anchor.target, u"image");
    EXPECT_EQ(pinned.anchor.source, uuidText(image.kind.imageAsset()->id));
    // A point is stored as a region of zero width and height at the given position.
    EXPECT_EQ(pinned.anchor.region, (AnnotationRegion{0.25, 0.5, 0, 0}));
    EXPECT_EQ(pinned.author, QStringLiteral("ai"));
    EXPECT_EQ(pinned.client, QStringLiteral("Claude"));
    // Ties the stored note to the change set named in the reply, the same id a caller would use to
    // list or undo it.
    EXPECT_EQ(pinned.changesetID, parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
    ASSERT_EQ(on(palette).annotations.size(), 1);
    // The index from the call is turned into the swatch's own id, so index 2 is stored as the id
    // of the third swatch.
    EXPECT_EQ(on(palette).annotations[0].anchor.swatchID, palette.kind.paletteData()->swatches[2].id);
    ASSERT_EQ(on(note).annotations.size(), 1);
    EXPECT_EQ(on(note).annotations[0].anchor.text->exact, u"passage");
    EXPECT_EQ(on(note).annotations[0].anchor.text->length, 7);
}

// Starts one below the limit and sends two notes in one call: the first makes 256 and the second
// is skipped, so notes added earlier in the same call must count too.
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
    // Both notes are identical, so only the order in the call decides which one gets the last
    // place.
    const JsonObject note{{QStringLiteral("reference_id"), ref(image)}, {QStringLiteral("body"), QStringLiteral("one more")}};
    const QuorvelMCPResponse reply = annotate(JsonArray{note, note});
    EXPECT_EQ(reply.payload.at(QStringLiteral("annotated_count")).toInteger(), 1);
    ASSERT_EQ(reply.payload.at(QStringLiteral("skipped")).toArray().size(), 1u);
    EXPECT_EQ(on(image).annotations.size(), 256);
}

// A quote or body longer than its limit is cut between user-perceived
// characters, never inside a surrogate pair or a grapheme, and half of a
// pair that arrives on its own is taken in as U+FFFD. What the tool stores
// is listed by quorvel_get_changes and undone exactly.
TEST_F(AnnotateReferences, CutsWholeCharactersAndWhatItStoresIsListedAndUndone)
{
    // makeWriter registers no handler for quorvel_get_changes, which the loop below calls on this
    // same writer.
    QuorvelBoardReadingTools::install(*writer);
    const CanvasElement note = readNote(QStringLiteral("A passage of text"), 0, 0);
    putElements(boardA, {note});
    // One character, but two UTF-16 units and four UTF-8 bytes, so cutting by units or bytes could
    // split it.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString accented = QString::fromUtf8("e\xCC\x81\xCC\xA3"); // e, acute, dot below: one character
    const QString body = QStringLiteral("Look here");
    struct Case {
        const char* name;
        QByteArray fields; // JSON members as an AI application sends them
        QString quote;     // as stored
        QString storedBody;
    };
    const QByteArray a1999 = QByteArray(1999, 'a');
    // In the first two rows 1999 letters plus one whole character make 2000 characters, and the
    // final b is the one cut off. The stored text is longer in units: 2001 with the emoji and 2002
    // with the accented e. In the source, b stands in a literal of its own because it is a hex
    // digit and would otherwise be read as part of the escape before it.
    const QList<Case> cases{
        {"astral character at the 2000th unit", "\"text_quote\":\"" + a1999 + "\xF0\x9F\x98\x80" "b\",\"body\":\"Look here\"",
         QString::fromLatin1(a1999) + smile, body},
        {"combining marks across the cut", "\"text_quote\":\"" + a1999 + "e\xCC\x81\xCC\xA3" "b\",\"body\":\"Look here\"",
         QString::fromLatin1(a1999) + accented, body},
        {"escaped halves of a pair arriving alone", R"("text_quote":"a\ud83db\ude00","body":"\udc00Look")",
         QStringLiteral("a\uFFFDb\uFFFD"), QStringLiteral("\uFFFDLook")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers the request keys, so each annotate and undo call in the loop has its own:
        // "cut-1", "undo-1", "cut-2" and so on.
        ++n;
        // Built as bytes and parsed, so that the fields pass through the JSON reader instead of
        // being set as ready-made strings.
        const JsonObject object = JsonValue::parse("{\"reference_id\":\"" + ref(note).toUtf8() + "\"," + c.fields + '}').toObject();
        const QuorvelMCPResponse reply = call(QStringLiteral("quorvel_annotate_references"),
                                              JsonObject{{QStringLiteral("annotations"), JsonArray{object}},
                                                         {QStringLiteral("changeset_title"), QString::fromLatin1(c.name)}},
                                              QStringLiteral("cut-%1").arg(n));
        ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
        const QString changeset = replyText(reply, QStringLiteral("changeset_id"));
        // Holds in every round only because the round before ended by undoing its note.
        ASSERT_EQ(on(note).annotations.size(), 1);
        // Takes a copy, since on(note) returns the element anew and the later calls change the
        // board.
        const ElementAnnotation stored = on(note).annotations[0];
        EXPECT_EQ(stored.anchor.text->exact, c.quote);
        EXPECT_EQ(stored.body, c.storedBody);
        EXPECT_TRUE(QStringView(stored.anchor.text->exact).isValidUtf16());

        const QuorvelMCPResponse changes
            = executed(writer, request(QStringLiteral("quorvel_get_changes"), JsonObject{{QStringLiteral("changeset_id"), changeset}}), aiContext());
        ASSERT_EQ(replyStatus(changes), u"ok");
        const JsonArray ops = changes.payload.at(QStringLiteral("changeset"))[QStringLiteral("ops")].toArray();
        ASSERT_EQ(ops.size(), 1u);
        // The operation must still be readable when listed, even though its text was cut or
        // repaired on the way in.
        EXPECT_FALSE(ops[0].contains(QStringLiteral("unreadable")));

        const QuorvelMCPResponse undone = call(QStringLiteral("quorvel_undo_changes"), JsonObject{{QStringLiteral("changeset_id"), changeset}},
                                               QStringLiteral("undo-%1").arg(n));
        EXPECT_EQ(replyStatus(undone), u"ok");
        EXPECT_EQ(replyText(undone, QStringLiteral("summary")), u"Undid 1 change");
        // The note began without annotations, so an exact undo leaves none behind, which also
        // gives the next row a clean start.
        EXPECT_TRUE(on(note).annotations.isEmpty());
    }
}

} // namespace
} // namespace quorvel::testing
