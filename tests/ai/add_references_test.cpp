// quorvel_add_references without the network: request and item checks,
// notes, palettes, copies, placement by section, the Waiting Room and the
// reply.
#include "ai/ai_write_fixture.h"
#include "ai/bridge/quorvel_mcp_arguments.h"
#include "document/stored_element_codec.h"
#include "platform/database.h"
#include "platform/sha256.h"

#include <QDir>
#include <QRegularExpression>

namespace quorvel::testing {
namespace {

// Drives the tool that puts notes, palettes and copies on a board, then checks the reply and the
// board against each other. Small builders make the request items and the expected skip records.
// The fixture's add() fills in a board, a request key and the items and runs the call, and
// createdElement() follows a reference id from the reply back to the element on the board. Skips
// are named by the item's zero-based position in the request, as in #3. Sending the same request
// again under the same key counts as a retry and adds nothing, so tests with several different
// calls pass their own keys.
JsonObject noteItem(const QString& text, const QString& section = QString())
{
    JsonObject item{{QStringLiteral("note_text"), text}};
    if (!section.isEmpty())
        item.insert_or_assign(QStringLiteral("section"), section);
    return item;
}

// The colours stay raw strings here, so a test can pass values such as "red" or a missing hash and
// leave the judging to the tool.
JsonObject paletteItem(JsonArray colours, const QString& section = QString())
{
    JsonObject item{{QStringLiteral("palette_colors"), std::move(colours)}};
    if (!section.isEmpty())
        item.insert_or_assign(QStringLiteral("section"), section);
    return item;
}

// Holds exactly the three keys of a skip record. The tests compare whole objects, so an additional
// key in the reply or a changed wording of the reason makes them fail.
JsonObject skipEntry(const QString& item, const QString& code, const QString& reason)
{
    return JsonObject{{QStringLiteral("item"), item}, {QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}};
}

// Adds to the shared write fixture what these tests need: the adding tools are installed in the
// constructor, before a test body can send its first request.
class AddReferences : public AIWriteFixture {
protected:
    AddReferences() { writer->installAddingTools(); }

    // Runs one call as the given context, or as aiContext() when there is none. The default key is
    // enough for a test with a single call. A test that makes two different calls passes a key for
    // each, and the retry test keeps the default on purpose so that both calls share it.
    QuorvelMCPResponse add(JsonArray items, JsonObject extra = {}, const QString& key = QStringLiteral("a1"),
                           std::optional<QuorvelWriteService::Context> context = std::nullopt)
    {
        JsonObject arguments = std::move(extra);
        // boardA is the target unless the caller names a destination. In that case board_id is
        // left as the caller gave it, which lets the Waiting Room test send both and see which one
        // wins.
        if (!arguments.count(QStringLiteral("destination")))
            arguments.insert_or_assign(QStringLiteral("board_id"), uuidText(boardA.id));
        // Key and items are assigned last and overwrite entries of the same name in extra, so a
        // test changes them through the parameters only.
        arguments.insert_or_assign(QStringLiteral("request_key"), key);
        arguments.insert_or_assign(QStringLiteral("items"), std::move(items));
        return executed(writer, request(QStringLiteral("quorvel_add_references"), arguments), context ? *context : aiContext());
    }

    static JsonArray array(const QuorvelMCPResponse& reply, const QString& key) { return reply.payload.at(key).toArray(); }

    // The element on the board whose id a created entry names.
    std::optional<CanvasElement> createdElement(const BoardInfo& board, const JsonValue& entry)
    {
        // The parsed reference is a pair whose second part is the element id. A reference that
        // doesn't parse, or an id that isn't on this board, gives nullopt, so callers assert on
        // the result before they use it.
        const auto parsed = QuorvelWriteService::parseReference(entry[QStringLiteral("reference_id")].toString());
        for (const CanvasElement& element : elementsOf(board)) {
            if (parsed && element.id == parsed->second)
                return element;
        }
        return std::nullopt;
    }
};

// Surrounding blanks and tabs are trimmed, one leading hash may be dropped, and what is left must
// be six hex digits. "##123456" fails because just one hash is taken off, and "+12345" fails
// although it has six characters and a number parser might accept the sign.
TEST(PaletteColour, OneLeadingHashAndSixDigitsMakeAColour)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"#123456", true},   {"123456", true},     {"  #aBcDeF\t", true}, {"##123456", false}, {"#12#3456", false},
        {"123456#", false},  {"# 123456", false},  {"#12345", false},     {"#1234567", false}, {"+12345", false},
        {"#12345g", false},  {"", false},          {"#", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelWriteService::color(QString::fromLatin1(c.text)).has_value(), c.accepted) << c.text;
    // Channels are the byte values divided by 255: FF gives 1, 80 is 128 and gives 128/255, 00
    // gives 0. Alpha is 1, as the text has no digits for it.
    const std::optional<Color> colour = QuorvelWriteService::color(QStringLiteral(" #FF8000 "));
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, (Color{1, 128.0 / 255, 0, 1}));
}

// A label is written in the spelling the workspace uses, but only a
// spelling on a board the call may read: a hidden board's spelling must
// not show through.
TEST_F(AddReferences, TakesALabelsSpellingOnlyFromBoardsTheCallMayRead)
{
    // The record goes straight into the index and no element is put on boardB, so the index is
    // where the unusual spelling comes from.
    ReferenceRecord hidden;
    hidden.boardID = boardB.id;
    hidden.elementID = makeUuid();
    hidden.title = QStringLiteral("r");
    hidden.kind = QStringLiteral("note");
    hidden.fields.insert(QStringLiteral("quorvel.labels"), QStringLiteral("SeCrEt"));
    index->replace(boardB.id, {hidden});

    // The index is the same in both passes and only the context differs. In the second pass boardA
    // already holds an element labelled "secret" from the first, and the spelling from boardB is
    // still the one expected.
    for (const bool boardBReadable : {false, true}) {
        SCOPED_TRACE(boardBReadable ? "readable" : "hidden");
        QuorvelWriteService::Context context = aiContext();
        if (!boardBReadable) {
            // The board is taken out of both collections, so the context doesn't describe a board
            // that may be written but not read.
            context.readable.removeIf([&](const BoardInfo& board) { return board.id == boardB.id; });
            context.writable.remove(boardB.id);
        }
        JsonObject item = noteItem(QStringLiteral("labelled"));
        item.insert_or_assign(QStringLiteral("labels"), JsonArray{QStringLiteral("secret")});
        // Both passes write to the same workspace, so they need different keys. With one key the
        // second call could be answered as a repeat of the first.
        const QuorvelMCPResponse reply = add(JsonArray{item}, {}, boardBReadable ? QStringLiteral("l2") : QStringLiteral("l1"), context);
        ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
        const auto element = createdElement(boardA, array(reply, QStringLiteral("created")).front());
        ASSERT_TRUE(element);
        // Hidden, the label keeps the caller's own "secret". Readable, it takes over "SeCrEt",
        // which shows that the match ignores case.
        EXPECT_EQ(element->labels, QStringList{boardBReadable ? QStringLiteral("SeCrEt") : QStringLiteral("secret")});
    }
}

// Six items go in: #0 to #2 are usable, #3 has two sources, #4 has none and #5 has a bad colour.
// The bad ones are reported one by one and don't stop the others.
TEST_F(AddReferences, AddsNotesAndPalettesUnderAHeadingAndSkipsWhatItCannotUse)
{
    // The user's note has z-index 7 and sits at the origin, which gives the later checks a height
    // to exceed and an area to stay clear of.
    const CanvasElement users = noteElement(QStringLiteral("mine"), 0, 0, 7);
    putElements(boardA, {users});

    const QuorvelMCPResponse reply = add(JsonArray{
        noteItem(QStringLiteral("Warm paper"), QStringLiteral("Moodboard")),
        noteItem(QStringLiteral("Soft serif"), QStringLiteral(" moodboard ")),
        paletteItem(JsonArray{QStringLiteral("#F5EFE6"), QStringLiteral("e0c9a6"), QStringLiteral(" #3B3A36 ")}, QStringLiteral("Moodboard")),
        JsonObject{{QStringLiteral("candidate_id"), QStringLiteral("c")}, {QStringLiteral("note_text"), QStringLiteral("x")}},
        JsonObject{{QStringLiteral("section"), QStringLiteral("Moodboard")}},
        paletteItem(JsonArray{QStringLiteral("red"), QStringLiteral("#FFFFFF")}),
    });
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 3);
    EXPECT_EQ(reply.payload.at(QStringLiteral("processing")).toInteger(), 1);
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), QStringLiteral("Added 3 references to \u201CAlpha\u201D"));
    // One unreadable colour drops the whole palette, although #FFFFFF beside it is valid. A
    // palette with a colour silently missing would not be what was asked for.
    EXPECT_EQ(array(reply, QStringLiteral("skipped")),
              (JsonArray{skipEntry(QStringLiteral("#3"), QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("Give one source per item; this one has candidate_id, note_text.")),
                         skipEntry(QStringLiteral("#4"), QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("Each item needs one source: candidate_id, image_url, page_url, existing_reference_id, "
                                                  "note_text, palette_colors or font_family.")),
                         skipEntry(QStringLiteral("#5"), QStringLiteral("INVALID_ARGUMENT"),
                                   QStringLiteral("palette_colors has values that are not #RRGGBB colors: \u201Cred\u201D. The palette was not added."))}));

    const JsonArray created = array(reply, QStringLiteral("created"));
    ASSERT_EQ(created.size(), 3u);
    // Grows into the box around the three created items, so that the heading can be compared with
    // the topmost of them below.
    QRectF items;
    for (const JsonValue& entry : created) {
        // " moodboard " joined the section of the first item: blanks are trimmed, case is ignored,
        // and the reply gives the spelling that came first.
        EXPECT_EQ(entry[QStringLiteral("section")].toString(), u"Moodboard");
        const auto element = createdElement(boardA, entry);
        ASSERT_TRUE(element);
        EXPECT_GT(element->zIndex, 7);
        EXPECT_FALSE(element->rect().intersects(users.rect())) << "nothing lands on the user's work";
        items = items.isNull() ? element->rect() : items.united(element->rect());
        if (element->kind.paletteData()) {
            EXPECT_EQ(element->size, QSizeF(208, 176));
            EXPECT_EQ(element->kind.paletteData()->swatches.size(), 3);
        }
    }

    // One heading note over the group, above the items.
    QList<CanvasElement> headings;
    // The heading is a fourth new element on the board, but it isn't listed in created and isn't
    // part of created_count. It has to be found by looking through the board itself.
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (QuorvelWriteService::isSectionHeading(element))
            headings.append(element);
    }
    // Must stop the test on a mismatch, because the lines below index the first heading.
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(*headings[0].kind.noteText(), u"Moodboard");
    EXPECT_EQ(headings[0].provenance->section, QStringLiteral("Moodboard"));
    // y grows downwards, so a bottom edge at or above the items' top means that the heading stands
    // over the whole group.
    EXPECT_LE(headings[0].rect().bottom(), items.top());
    EXPECT_EQ(headings[0].noteStyle.fontSize, 32);

    const auto set = center->store()->changeset(*parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
    // The journal counts three as well: the heading isn't counted as an added reference there
    // either.
    EXPECT_EQ(set->counts.value(QStringLiteral("added")), 3);
    EXPECT_EQ(reply.payload.at(QStringLiteral("layout"))[QStringLiteral("single_item_sections")], JsonValue(JsonArray{}));
}

// The reply has the same shape as a real one and predicts one created item, while the board stays
// empty and no change set is recorded. There is thus nothing to undo after a dry run.
TEST_F(AddReferences, DryRunPredictsAndChangesNothing)
{
    const QuorvelMCPResponse reply = add(JsonArray{noteItem(QStringLiteral("a"), QStringLiteral("S"))}, {{QStringLiteral("dry_run"), true}});
    EXPECT_EQ(replyStatus(reply), u"ok");
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 1);
    EXPECT_TRUE(reply.payload.at(QStringLiteral("dry_run")).toBool());
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
    EXPECT_TRUE(center->store()->recentChangesets(10).isEmpty());
}

TEST_F(AddReferences, RefusesReadOnlyBoardsAndAsksForApprovalOutsideDrafts)
{
    QuorvelWriteService::Context readOnly = aiContext();
    readOnly.writable.remove(boardA.id);
    // The items list is empty, yet the answer is about the board: the missing write access is
    // reported rather than the lack of items.
    const QuorvelMCPResponse refused = add(JsonArray{}, {}, QStringLiteral("r1"), readOnly);
    EXPECT_EQ(replyStatus(refused), u"BOARD_READ_ONLY_FOR_AI");
    EXPECT_EQ(replyText(refused, QStringLiteral("message")),
              QStringLiteral("\u201CAlpha\u201D is read only for AI tools. The user can change this in Quorvel: AI > Connect AI Tools > Board access."));

    QuorvelWriteService::Context drafts = aiContext();
    // boardA isn't registered as a draft board, so at this level the call is kept as a proposal.
    // The reply carries its id and a sentence for the user, and the board stays untouched until
    // someone decides.
    drafts.level = AIAccessLevel::DraftsOnly;
    const QuorvelMCPResponse asked = add(JsonArray{noteItem(QStringLiteral("a"))}, {}, QStringLiteral("r2"), drafts);
    EXPECT_EQ(replyStatus(asked), u"APPROVAL_REQUIRED");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^prp_[0-9a-f]{20}$")).match(replyText(asked, QStringLiteral("proposal_id"))).hasMatch());
    EXPECT_EQ(replyText(asked, QStringLiteral("summary")), QStringLiteral("Claude wants to add 1 reference to \u201CAlpha\u201D."));
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
}

// Sends 44 items that are all created even though some need correcting. #0 to #40 overfill one
// section, #41 asks for a position, #42 has a section title that is too long and #43 has unusable
// labels.
TEST_F(AddReferences, ItemChecksWarnAndReport)
{
    JsonArray many;
    // 41 items are one more than a section holds, the smallest number that forces the split into
    // "Big" and "Big (2)".
    for (int i = 0; i < 41; ++i)
        many.emplace_back(noteItem(QStringLiteral("n%1").arg(i), QStringLiteral("Big")));
    JsonObject positioned = noteItem(QStringLiteral("placed"));
    positioned.insert_or_assign(QStringLiteral("x"), 100);
    positioned.insert_or_assign(QStringLiteral("y"), 250);
    many.emplace_back(positioned);
    JsonObject longSection = noteItem(QStringLiteral("long"), QString(121, u's'));
    many.emplace_back(longSection);
    JsonObject labelled = noteItem(QStringLiteral("labelled"));
    // "red" repeats "Red" without regard to case and falls away, and the warning doesn't name it.
    // "a,b" and the blank label are named there, and the line break in the last label becomes a
    // space.
    labelled.insert_or_assign(QStringLiteral("labels"), JsonArray{QStringLiteral("Red"), QStringLiteral("red"), QStringLiteral("a,b"),
                                                                  QStringLiteral("  "), QStringLiteral("two\nlines")});
    many.emplace_back(labelled);

    const QuorvelMCPResponse reply = add(many);
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 44);
    // The skipped list can also hold a part of an item that was ignored. #41 is on the board and
    // counts among the 44; only its x/y was set aside.
    EXPECT_EQ(array(reply, QStringLiteral("skipped")),
              JsonArray{skipEntry(QStringLiteral("#41"), QStringLiteral("POSITION_IGNORED"),
                                  QStringLiteral("x/y is only honored on AI draft boards; placed by section instead."))});
    const JsonArray warnings = array(reply, QStringLiteral("warnings"));
    QStringList texts;
    for (const JsonValue& w : warnings)
        texts.append(w.toString());
    // Looked up by content, so the test doesn't depend on the order in which the warnings are
    // issued.
    EXPECT_TRUE(texts.contains(QStringLiteral("#42: the section title was longer than 120 characters and was shortened.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("#43: ignored labels that are empty, over 48 characters or contain a comma: \u201Ca,b\u201D, \u201C  \u201D")));
    EXPECT_TRUE(texts.contains(QStringLiteral("\u201CBig\u201D had more than 40 items and was split into \u201CBig (2)\u201D, … so each part reads as one group.")));

    for (const JsonValue& entry : array(reply, QStringLiteral("created"))) {
        const auto element = createdElement(boardA, entry);
        ASSERT_TRUE(element);
        if (*element->kind.noteText() == u"long") {
            // The limit of 120 characters includes the ellipsis: 121 characters become 119 and the
            // "…".
            EXPECT_EQ(element->provenance->section, QString(119, u's') + QStringLiteral("\u2026"));
        }
        if (*element->kind.noteText() == u"labelled") {
            EXPECT_EQ(element->labels, (QStringList{QStringLiteral("Red"), QStringLiteral("two lines")}));
        }
    }
}

TEST_F(AddReferences, ExplicitPositionsHoldOnDraftBoards)
{
    // Saving writes the journal, and the reload makes the center take up the new record. The board
    // has to count as a draft before the call, or the position would be ignored as in the test
    // above.
    center->store()->save(AIDraftBoard{boardA.id, std::nullopt, QStringLiteral("Claude"), false});
    center->reload();
    JsonObject positioned = noteItem(QStringLiteral("placed"), QStringLiteral("S"));
    positioned.insert_or_assign(QStringLiteral("x"), 100);
    positioned.insert_or_assign(QStringLiteral("y"), 250);
    const QuorvelMCPResponse reply = add(JsonArray{positioned});
    const JsonValue entry = array(reply, QStringLiteral("created")).at(0);
    // Positions are snapped, not taken literally. Both results are the nearest multiple of 16: 100
    // / 16 is 6.25 and gives 96, 250 / 16 is 15.6 and gives 256.
    EXPECT_EQ(entry[QStringLiteral("bounds")][QStringLiteral("x")].toDouble(), 96);
    EXPECT_EQ(entry[QStringLiteral("bounds")][QStringLiteral("y")].toDouble(), 256);
    EXPECT_EQ(entry[QStringLiteral("section")].toString(), u"S");
    EXPECT_TRUE(array(reply, QStringLiteral("skipped")).empty());
}

// Sends a destination together with a board_id, and the destination wins: the reply names the
// inbox and boardA stays empty. Sections in the items are dropped without a heading.
TEST_F(AddReferences, WaitingRoomGetsOneCaptureBatchWithoutSections)
{
    const BoardInfo inbox = *workspaceStore->inbox();
    const QuorvelMCPResponse reply = add(JsonArray{noteItem(QStringLiteral("a"), QStringLiteral("S")), noteItem(QStringLiteral("b"), QStringLiteral("S")),
                                                   noteItem(QStringLiteral("c"))},
                                         {{QStringLiteral("destination"), QStringLiteral("waiting_room")},
                                          {QStringLiteral("board_id"), uuidText(boardA.id)}});
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("board_id")), uuidText(inbox.id));
    const QList<CanvasElement> elements = elementsOf(inbox);
    ASSERT_EQ(elements.size(), 3);
    // Sets are used to collapse equal values: one batch id and one capture time must remain for
    // the three elements, while the ordinals 0, 1 and 2 keep the order within the batch.
    QSet<QUuid> batches;
    QSet<QDateTime> times;
    QList<qint64> ordinals;
    for (const CanvasElement& element : elements) {
        ASSERT_TRUE(element.capture);
        batches.insert(element.capture->batchID);
        times.insert(element.capture->capturedAt);
        ordinals.append(element.capture->ordinal);
        EXPECT_FALSE(QuorvelWriteService::isSectionHeading(element));
    }
    // Sorted first, because the order in which the elements are read from the board isn't what is
    // tested.
    std::sort(ordinals.begin(), ordinals.end());
    EXPECT_EQ(batches.size(), 1);
    EXPECT_EQ(times.size(), 1);
    EXPECT_EQ(ordinals, (QList<qint64>{0, 1, 2}));
    for (const JsonValue& entry : array(reply, QStringLiteral("created")))
        EXPECT_FALSE(entry.toObject().count(QStringLiteral("section")));
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
}

// Copies an image and an empty note from boardB, next to one id that doesn't exist and one text
// that isn't a reference. Then it checks that the copied image no longer depends on its source
// board.
TEST_F(AddReferences, CopiesCarryTheirContentAndAssetsIntoTheDestination)
{
    CanvasElement picture = imageElement(0xff884422, 0, 0, 1);
    picture.labels = {QStringLiteral("warm")};
    const CanvasElement emptyNote = noteElement(QString(), 400, 0, 2);
    putElements(boardB, {picture, emptyNote});

    JsonObject copy{{QStringLiteral("existing_reference_id"), uuidText(boardB.id) + u':' + uuidText(picture.id)},
                    {QStringLiteral("labels"), JsonArray{QStringLiteral("chosen")}},
                    {QStringLiteral("section"), QStringLiteral("Copies")}};
    const QuorvelMCPResponse reply = add(JsonArray{
        copy,
        JsonObject{{QStringLiteral("existing_reference_id"), uuidText(boardB.id) + u':' + uuidText(emptyNote.id)}, {QStringLiteral("section"), QStringLiteral("Copies")}},
        JsonObject{{QStringLiteral("existing_reference_id"), uuidText(boardB.id) + u':' + uuidText(makeUuid())}},
        JsonObject{{QStringLiteral("existing_reference_id"), QStringLiteral("not a reference")}},
    });
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    // The empty note exists, so it is copied too.
    EXPECT_EQ(reply.payload.at(QStringLiteral("created_count")).toInteger(), 2);
    // "#3" comes before "#2" because malformed references are turned away while the items are
    // checked, and a well-formed id is found missing only later, when its board is looked at.
    EXPECT_EQ(array(reply, QStringLiteral("skipped")),
              (JsonArray{skipEntry(QStringLiteral("#3"), QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("existing_reference_id is unknown or hidden.")),
                         skipEntry(QStringLiteral("#2"), QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("The referenced item no longer exists."))}));

    std::optional<CanvasElement> copied;
    for (const JsonValue& entry : array(reply, QStringLiteral("created"))) {
        const auto element = createdElement(boardA, entry);
        if (element && element->kind.imageAsset())
            copied = element;
    }
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->id, picture.id);
    // The source's own labels come first and those from the request are appended.
    EXPECT_EQ(copied->labels, (QStringList{QStringLiteral("warm"), QStringLiteral("chosen")}));
    EXPECT_EQ(copied->pasteOrigin->boardID, boardB.id);
    EXPECT_EQ(copied->pasteOrigin->elementID, picture.id);
    EXPECT_EQ(elementsOf(boardB).size(), 2) << "the source board is only read";

    // Without the source board, the destination still shows the picture.
    awaitResult(registry->saveAll());
    // The boards are saved before they leave the registry, since boardA is read again afterwards
    // and must still have the copy. boardB's folder is deleted in between, so an image that still
    // pointed into it could not be opened.
    registry->remove(boardB.id);
    ASSERT_TRUE(QDir(boardB.url).removeRecursively());
    registry->remove(boardA.id);
    const QList<CanvasElement> reopened = elementsOf(boardA);
    const auto again = std::find_if(reopened.begin(), reopened.end(), [&](const CanvasElement& e) { return e.id == copied->id; });
    ASSERT_NE(again, reopened.end());
    const auto file = again->kind.imageAsset()->fileURL;
    ASSERT_TRUE(file);
    QFile stored(file->toLocalFile());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // An asset file is named after the SHA-256 of its bytes, so comparing the two proves that the
    // content arrived whole.
    EXPECT_EQ(sha256Hex(stored.readAll()), QFileInfo(stored).fileName());
}

// Three notes of 50,000 characters make 150,000 bytes of text, roughly 146.5 KiB and shown as 147,
// against a limit of 96. The call is refused as a whole and no item is added.
TEST_F(AddReferences, ARequestOverTheFrameBudgetIsRefusedWithItsOwnMessage)
{
    JsonArray items;
    for (int i = 0; i < 3; ++i)
        items.emplace_back(noteItem(QString(50000, u'x')));
    const QuorvelMCPResponse reply = add(items);
    EXPECT_EQ(replyStatus(reply), u"BUDGET_EXCEEDED");
    EXPECT_EQ(replyText(reply, QStringLiteral("message")),
              QStringLiteral("items hold 147 KiB in all; one call carries at most 96 KiB. Split them over several calls."));
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
}

// Breaks the journal between the write to the board and the bookkeeping that follows it. The reply
// must then admit that something was applied, and a retry must not apply it twice.
TEST_F(AddReferences, AFailingCountAfterTheCommitKeepsTheReceipt)
{
    // The journal loses its change sets once the board is written.
    const auto connection = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &NotificationHub::instance(),
                                             [this](const QString& name, const QVariantMap&) {
                                                 // Other notifications pass through the same hub.
                                                 // Acting on this one alone places the loss right
                                                 // after the write.
                                                 if (name != u"quorvel.aiWrote")
                                                     return;
                                                 auto raw = DatabaseQueue::open(center->store()->databasePath());
                                                 raw->write([](Database& db) { db.execute(QStringLiteral("DROP TABLE IF EXISTS changesets")); });
                                                 raw->close();
                                             });
    // The same items go out twice under add()'s default key, which is what makes the second call a
    // retry.
    const JsonArray items{noteItem(QStringLiteral("a")), paletteItem(JsonArray{QStringLiteral("#112233")})};
    const QuorvelMCPResponse reply = add(items);
    QObject::disconnect(connection);
    EXPECT_EQ(replyStatus(reply), u"PARTIALLY_APPLIED");
    EXPECT_FALSE(replyText(reply, QStringLiteral("message")).contains(QStringLiteral("nothing was changed")));
    EXPECT_EQ(elementsOf(boardA).size(), 2);

    // The journal is whole again when the assistant retries.
    auto raw = DatabaseQueue::open(center->store()->databasePath());
    // The table comes back empty, so the change set of the first call is still gone. The second
    // answer therefore can't be worked out from it and repeats the status recorded for the key.
    raw->write([](Database& db) {
        db.execute(QStringLiteral("CREATE TABLE changesets(id TEXT PRIMARY KEY, updated_at REAL NOT NULL, payload BLOB NOT NULL)"));
    });
    raw->close();
    const QuorvelMCPResponse retry = add(items);
    EXPECT_EQ(replyStatus(retry), u"PARTIALLY_APPLIED");
    EXPECT_EQ(elementsOf(boardA).size(), 2) << "the retry adds nothing again";
}

} // namespace
} // namespace quorvel::testing
