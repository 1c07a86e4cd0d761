/*
 * Places records at chosen coordinates on the fixture's boards and checks what quorvel_get_board
 * reports about them. The positions matter: order, content bounds and sections are worked out from
 * them, so the expected numbers follow from the layout in each test. Other tests vary the caller's
 * context to see how access level and hidden boards change the reply. Replies are read through
 * elements() and at(), which return references into the reply.
 */
#include "board_reading_fixture.h"

#include "ai/changes/ai_change_store.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

class GetBoardTest : public BoardReadingFixture {
protected:
    QuorvelMCPResponse getBoard(JsonObject arguments) { return call(QStringLiteral("quorvel_get_board"), std::move(arguments)); }
    // The board's id is assigned last and replaces any board_id already in the extra arguments.
    QuorvelMCPResponse getBoard(const BoardInfo& board, JsonObject more = {})
    {
        more.insert_or_assign(QStringLiteral("board_id"), uuidText(board.id));
        return getBoard(std::move(more));
    }
    // The array lives inside the reply, so looping over elements() of a temporary reply would
    // leave the reference dangling.
    static const JsonArray& elements(const QuorvelMCPResponse& reply) { return at(reply, QStringLiteral("elements")).toArray(); }
};

// Sixty-one records are one more than a page holds, so the second page has a single element.
// Sections and content bounds describe the whole board and must not vary with the page.
TEST_F(GetBoardTest, PagesSixtyOneNotesWithTheSameSectionsOnEveryPage)
{
    QList<ReferenceRecord> records{record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, -80, 300, 40)};
    // Lays the images in 6 rows of 10, 120 apart, each 100 by 100. The last one, i = 59, sits at x
    // 1080, y 600.
    for (int i = 0; i < 60; ++i)
        records.append(record(boardA, QStringLiteral("image"), QStringLiteral("Poster %1").arg(i), (i % 10) * 120, (i / 10) * 120));
    fill(boardA, records);

    struct Case {
        std::optional<int64_t> offset;
        qsizetype returned;
        bool hasMore;
        JsonValue nextOffset;
    };
    // Without an offset, 60 elements come back and the next offset is 60. Offset 60 returns the
    // last one and a null next offset. Offset 500 lies past the end and gives an empty page with
    // status ok, not an error.
    const QList<Case> cases{{std::nullopt, 60, true, JsonValue(int64_t(60))}, {int64_t(60), 1, false, JsonValue(nullptr)},
                            {int64_t(500), 0, false, JsonValue(nullptr)}};
    std::optional<JsonValue> firstSections;
    for (const Case& c : cases) {
        JsonObject arguments;
        if (c.offset)
            arguments.insert_or_assign(QStringLiteral("offset"), *c.offset);
        const QuorvelMCPResponse reply = getBoard(boardA, arguments);
        ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
        EXPECT_FALSE(reply.isError);
        EXPECT_TRUE(reply.images.isEmpty());
        EXPECT_EQ(at(reply, QStringLiteral("element_count")).toInteger(), 61);
        EXPECT_EQ(qsizetype(elements(reply).size()), c.returned);
        EXPECT_EQ(at(reply, QStringLiteral("returned_count")).toInteger(), c.returned);
        EXPECT_EQ(at(reply, QStringLiteral("has_more")).toBool(), c.hasMore);
        EXPECT_EQ(at(reply, QStringLiteral("next_offset")), c.nextOffset);
        EXPECT_EQ(replyText(reply, QStringLiteral("message")),
                  QStringLiteral("Sections are inferred from placement and headings. Short notes (up to 20 words) act as headings. "
                                 "Use quorvel_render_board to see the board."));
        const JsonValue& sections = at(reply, QStringLiteral("sections"));
        EXPECT_FALSE(sections.toArray().empty());
        // The first page sets the reference; the later pages, even the empty one, must give equal
        // sections.
        if (!firstSections)
            firstSections = sections;
        EXPECT_EQ(sections, *firstSections);
        // The union of every record, whatever the page.
        const JsonObject content = at(reply, QStringLiteral("content_bounds")).toObject();
        EXPECT_EQ(content.at(QStringLiteral("y")).toDouble(), -80);
        // The last column starts at 9 * 120 = 1080 and is 100 wide, which gives 1180. The height
        // runs from the note's top at -80 to the last row's bottom at 700, so it is 780.
        EXPECT_EQ(content.at(QStringLiteral("width")).toDouble(), 1180);
        EXPECT_EQ(content.at(QStringLiteral("height")).toDouble(), 80 + 5 * 120 + 100);
    }
}

TEST_F(GetBoardTest, WaitingRoomAliasesReadTheWaitingRoomWithoutSections)
{
    // A short note with an image just below it is the kind of layout that forms a section on an
    // ordinary board, so the empty section list below is due to the waiting room and not to the
    // placement.
    fill(waitingRoom, {record(waitingRoom, QStringLiteral("note"), QStringLiteral("Heading"), 0, 0, 300, 40),
                       record(waitingRoom, QStringLiteral("image"), QStringLiteral("Item"), 0, 60)});
    // The aliases differ in letter case, in a space for the underscore, and in surrounding
    // whitespace including a newline; each must resolve to the same board.
    for (const QString& alias : {QStringLiteral("waiting_room"), QStringLiteral("  Waiting Room\n"), QStringLiteral("INBOX")}) {
        const QuorvelMCPResponse reply = getBoard({{QStringLiteral("board_id"), alias}});
        ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << alias.toStdString();
        EXPECT_TRUE(at(reply, QStringLiteral("is_waiting_room")).toBool());
        EXPECT_EQ(replyText(reply, QStringLiteral("board_id")), uuidText(waitingRoom.id));
        EXPECT_TRUE(at(reply, QStringLiteral("sections")).toArray().empty());
        ASSERT_EQ(elements(reply).size(), 2u);
        for (const JsonValue& element : elements(reply)) {
            // The heading and section keys must be absent altogether, not present with a false or
            // empty value.
            EXPECT_FALSE(element.contains(QStringLiteral("is_heading")));
            EXPECT_FALSE(element.contains(QStringLiteral("section_id")));
        }
    }
    // Hidden: the alias is refused.
    const QuorvelMCPResponse hidden
        = call(QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), QStringLiteral("waiting_room")}}, contextWithout({waitingRoom.id}));
    EXPECT_EQ(replyStatus(hidden), QStringLiteral("ACCESS_DENIED"));
}

// Position decides first, and the id only breaks ties, so the order of elements at the same spot
// is stable and paging by offset stays consistent.
TEST_F(GetBoardTest, OrdersByYThenXThenReferenceID)
{
    ReferenceRecord low = record(boardA, QStringLiteral("image"), QStringLiteral("low"), 0, 500);
    ReferenceRecord right = record(boardA, QStringLiteral("image"), QStringLiteral("right"), 300, 10);
    ReferenceRecord left = record(boardA, QStringLiteral("image"), QStringLiteral("left"), 10, 10);
    ReferenceRecord tieA = record(boardA, QStringLiteral("image"), QStringLiteral("tieA"), 150, 10);
    ReferenceRecord tieB = record(boardA, QStringLiteral("image"), QStringLiteral("tieB"), 150, 10);
    // Element ids are random, so the two ids are swapped when needed to make tieA the smaller.
    // This must happen before fill(), which passes the records on to the index.
    if (tieB.id() < tieA.id())
        std::swap(tieA.elementID, tieB.elementID);
    // Filled in a jumbled order, so the expected order cannot come from insertion. "low" has the
    // smallest x, yet it comes last because y is compared first.
    fill(boardA, {low, right, tieB, left, tieA});
    QStringList order;
    const QuorvelMCPResponse reply = getBoard(boardA);
    for (const JsonValue& element : elements(reply))
        order.append(element[QStringLiteral("title")].toString());
    EXPECT_EQ(order, (QStringList{QStringLiteral("left"), QStringLiteral("tieA"), QStringLiteral("tieB"), QStringLiteral("right"),
                                  QStringLiteral("low")}));
}

// One board carries all the per-element cases, and the elements are then found by title, so the
// titles must stay distinct even after shortening.
TEST_F(GetBoardTest, ReportsTitlesLabelsAnnotationsBoundsAndAuthors)
{
    // 1 byte, then 4-byte characters: the cut at 160 bytes falls inside the
    // 40th, which is left out whole.
    const QString longTitle = QStringLiteral("a") + QString::fromUtf8("😀").repeated(50);
    ReferenceRecord note = record(boardA, QStringLiteral("note"), longTitle, 0, 0, 200, 100);
    ReferenceRecord rotated = labelled(record(boardA, QStringLiteral("image"), QStringLiteral("Turned"), 400, 0, 200, 100),
                                       QStringLiteral("Red, Warm"));
    // Turning the 200 by 100 image by a quarter swaps the extents of its bounds; the position
    // stored in the record stays unrotated.
    rotated.rotation = 90;
    QList<ElementAnnotation> annotations;
    // Ten annotations exceed the number reported, and each body is longer than the reported
    // length, so both limits are exercised. Only the first names an author.
    for (int i = 0; i < 10; ++i) {
        ElementAnnotation annotation;
        annotation.id = QUuid::createUuid();
        annotation.body = QStringLiteral("note %1 ").arg(i) + QString(400, u'x');
        if (i == 0)
            annotation.author = QStringLiteral("ai");
        annotations.append(annotation);
    }
    rotated.annotations = annotations;
    // Pairs the stored author with the reported author and the adopted flag. Only "ai" is reported
    // as ai; "ai-adopted" counts as the user's with the flag set, while an unknown value or none
    // at all counts as the user's without it.
    const QList<std::pair<std::optional<QString>, std::pair<QString, bool>>> authors{
        {QStringLiteral("ai"), {QStringLiteral("ai"), false}},
        {QStringLiteral("ai-adopted"), {QStringLiteral("user"), true}},
        {QStringLiteral("someone"), {QStringLiteral("user"), false}},
        {std::nullopt, {QStringLiteral("user"), false}}};
    QList<ReferenceRecord> records{note, rotated};
    for (qsizetype i = 0; i < authors.size(); ++i) {
        ReferenceRecord made = record(boardA, QStringLiteral("link"), QStringLiteral("author %1").arg(i), 1000 + 200 * double(i), 0);
        // For the last case the field is left out entirely, which differs from storing an empty
        // author.
        if (authors[i].first)
            made.fields.insert(QStringLiteral("quorvel.author"), *authors[i].first);
        // Checks the mapping on the record directly; the loop at the end checks that the reply
        // carries the same pair.
        EXPECT_EQ(QuorvelWriteService::authorKind(made), authors[i].second);
        records.append(made);
    }
    fill(boardA, records);

    QHash<QString, JsonValue> byTitle;
    const QuorvelMCPResponse reply = getBoard(boardA);
    for (const JsonValue& element : elements(reply))
        byTitle.insert(element[QStringLiteral("title")].toString(), element);

    const QString cut = QStringLiteral("a") + QString::fromUtf8("😀").repeated(39);
    ASSERT_TRUE(byTitle.contains(cut));
    // 1 + 39 * 4 = 157 bytes. One more character would make 161, over the limit of 160, and
    // cutting at exactly 160 would leave broken UTF-8.
    EXPECT_EQ(cut.toUtf8().size(), 157);
    EXPECT_FALSE(byTitle.value(cut).contains(QStringLiteral("labels")));

    const JsonValue turned = byTitle.value(QStringLiteral("Turned"));
    EXPECT_EQ(turned[QStringLiteral("labels")], JsonValue(JsonArray{QStringLiteral("Red"), QStringLiteral("Warm")}));
    // Rotation is about the centre. The image spans x 400 to 600 and y 0 to 100, so its centre is
    // (500, 50); with the sides swapped to 100 by 200, the corner moves to (450, -50).
    EXPECT_EQ(turned[QStringLiteral("bounds")],
              JsonValue(JsonObject{{QStringLiteral("x"), 450.0}, {QStringLiteral("y"), -50.0}, {QStringLiteral("width"), 100.0},
                                   {QStringLiteral("height"), 200.0}}));
    const JsonArray& notes = turned[QStringLiteral("annotations")].toArray();
    // The first eight of the ten are kept, in their stored order, as the author and id checks on
    // entry 0 rely on.
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(notes[0][QStringLiteral("author")].toString(), QStringLiteral("ai"));
    EXPECT_EQ(notes[1][QStringLiteral("author")].toString(), QStringLiteral("user"));
    // The body is "note 0 " plus 400 letters, 407 bytes in all, and is cut to 300.
    EXPECT_EQ(notes[0][QStringLiteral("body")].toString().toUtf8().size(), 300);
    // The annotation's id is prefixed with its element's reference id, so it names both the
    // element and the annotation.
    EXPECT_EQ(notes[0][QStringLiteral("annotation_id")].toString(),
              rotated.id() + u'/' + uuidText(annotations[0].id));

    for (qsizetype i = 0; i < authors.size(); ++i) {
        const JsonValue element = byTitle.value(QStringLiteral("author %1").arg(i));
        EXPECT_EQ(element[QStringLiteral("author")].toString(), authors[i].second.first);
        EXPECT_EQ(element[QStringLiteral("adopted")].toBool(), authors[i].second.second);
    }
}

// Writing needs two things at once: the board in the context's writable set and an access level
// that writes. DraftsOnly counts as such a level here, even for a board not marked as a draft.
TEST_F(GetBoardTest, WritableNeedsTheBoardAndALevelThatWritesAndDraftsAreMarked)
{
    fill(boardA, {record(boardA, QStringLiteral("image"), QStringLiteral("one"), 0, 0)});
    struct Case {
        AIAccessLevel level;
        bool boardWritable;
        bool writable;
    };
    for (const Case& c : {Case{AIAccessLevel::EditWithUndo, true, true}, Case{AIAccessLevel::DraftsOnly, true, true},
                          Case{AIAccessLevel::ReadOnly, true, false}, Case{AIAccessLevel::EditWithUndo, false, false}}) {
        // A fresh context for each case keeps a removed board or changed level from carrying over
        // into the next one.
        QuorvelWriteService::Context context = aiContext();
        context.level = c.level;
        if (!c.boardWritable)
            context.writable.remove(boardA.id);
        const QuorvelMCPResponse reply = call(QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), uuidText(boardA.id)}}, context);
        EXPECT_EQ(at(reply, QStringLiteral("writable")).toBool(), c.writable);
        EXPECT_FALSE(at(reply, QStringLiteral("is_ai_draft")).toBool());
    }
    center->store()->save(AIDraftBoard{boardA.id, std::nullopt, QStringLiteral("Claude"), false});
    // The draft was saved straight to the store, so the center is reloaded before the tool is
    // asked again.
    center->reload();
    EXPECT_TRUE(at(getBoard(boardA), QStringLiteral("is_ai_draft")).toBool());
    EXPECT_FALSE(at(getBoard(boardB), QStringLiteral("is_ai_draft")).toBool());
}

// The heading spans x 0 to 300 and ends at y 40. Both images start at y 60 and stay within its
// width, so the three make exactly one section.
TEST_F(GetBoardTest, HeadingsAndSectionsComeFromTheIndex)
{
    const ReferenceRecord heading = record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, 0, 300, 40);
    const ReferenceRecord first = record(boardA, QStringLiteral("image"), QStringLiteral("one"), 0, 60);
    const ReferenceRecord second = record(boardA, QStringLiteral("image"), QStringLiteral("two"), 120, 60);
    fill(boardA, {heading, first, second});
    const QuorvelMCPResponse reply = getBoard(boardA);
    const JsonArray& sections = at(reply, QStringLiteral("sections")).toArray();
    ASSERT_EQ(sections.size(), 1u) << reply.encoded().toStdString();
    EXPECT_EQ(sections[0][QStringLiteral("heading")].toString(), QStringLiteral("Warm posters"));
    EXPECT_EQ(sections[0][QStringLiteral("heading_id")].toString(), heading.id());
    // The section id is taken from the reply and not predicted; what matters is that both images
    // carry the same id as the section listed.
    const QString section = sections[0][QStringLiteral("section_id")].toString();
    for (const JsonValue& element : elements(reply)) {
        if (element[QStringLiteral("reference_id")].toString() == heading.id()) {
            EXPECT_TRUE(element[QStringLiteral("is_heading")].toBool());
        } else {
            EXPECT_EQ(element[QStringLiteral("section_id")].toString(), section);
        }
    }
}

// The index holds every board; a label used only on a hidden board must
// not reach the reply.
TEST_F(GetBoardTest, LabelsInUseLeaveOutHiddenBoards)
{
    // "Warm" is used on both boards and "Quillsecret" only on the one to be hidden. This tests the
    // counts as well as the names, since a hidden use of a visible label must not be counted
    // either.
    fill(boardA, {labelled(record(boardA, QStringLiteral("image"), QStringLiteral("seen"), 0, 0), QStringLiteral("Warm, Poster"))});
    fill(boardB, {labelled(record(boardB, QStringLiteral("image"), QStringLiteral("secret"), 0, 0), QStringLiteral("Quillsecret, Warm"))});
    // Collects the entries into a map sorted by label, so the comparison does not depend on the
    // order in which the reply lists them.
    const auto labels = [](const QuorvelMCPResponse& reply) {
        QMap<QString, int64_t> found;
        for (const JsonValue& entry : at(reply, QStringLiteral("labels_in_use")).toArray())
            found.insert(entry[QStringLiteral("label")].toString(), entry[QStringLiteral("count")].toInteger());
        return found;
    };
    const QuorvelMCPResponse hidden
        = call(QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), uuidText(boardA.id)}}, contextWithout({boardB.id}));
    // "Warm" counts 1 here although the index holds two uses; with both boards readable, the same
    // request below gives 2.
    EXPECT_EQ(labels(hidden), (QMap<QString, int64_t>{{QStringLiteral("Poster"), 1}, {QStringLiteral("Warm"), 1}}));
    EXPECT_FALSE(hidden.encoded().contains("Quillsecret"));
    // Shows that the hidden label is really in the index, so its absence above comes from the
    // context and not from the setup.
    const QuorvelMCPResponse visible = getBoard(boardA);
    EXPECT_EQ(labels(visible), (QMap<QString, int64_t>{{QStringLiteral("Poster"), 1}, {QStringLiteral("Quillsecret"), 1}, {QStringLiteral("Warm"), 2}}));
}

} // namespace
} // namespace quorvel
