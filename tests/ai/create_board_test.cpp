// quorvel_create_board: title cleaning, projects, the draft record, the
// description note, dry runs, replays and what a failing journal leaves.
#include "ai/ai_write_fixture.h"
#include "ai/tools/quorvel_board_reading_tools.h"
#include "platform/database.h"
#include "values/canonical_text.h"

#include <QDir>

namespace quorvel::testing {
namespace {

// Each test sends a request through create() and checks the reply, then reads the workspace store
// again, so a reply that names a board is compared with the board that is really there. The
// constructor installs the adding tools on the fixture's writer before any test body runs.
class CreateBoard : public AIWriteFixture {
protected:
    CreateBoard() { writer->installAddingTools(); }

    // Two calls in one test that leave out the key share "k1", so the second counts as a repeat of
    // the first. Pass another key whenever a test wants an independent request.
    QuorvelMCPResponse create(JsonObject arguments, const QString& key = QStringLiteral("k1"))
    {
        // Replaces any request_key already in the arguments, so the key parameter decides which
        // one is sent.
        arguments.insert_or_assign(QStringLiteral("request_key"), key);
        return run(request(QStringLiteral("quorvel_create_board"), std::move(arguments)));
    }

    int boardCount()
    {
        // The store is refreshed first so that the count covers boards made by the request just
        // run. The sum runs over all projects, so a board placed in the wrong project still
        // changes it.
        workspaceStore->refresh();
        int count = 0;
        for (const ProjectInfo& project : workspaceStore->projects())
            count += int(project.boards.size());
        return count;
    }

    // Returns a copy of the first board whose title matches exactly, case included, or nullopt
    // when there is none. Being a copy, it stays usable after a later call refreshes the store
    // again.
    std::optional<BoardInfo> boardNamed(const QString& title)
    {
        workspaceStore->refresh();
        for (const BoardInfo& board : workspaceStore->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        return std::nullopt;
    }
};

TEST(BoardTitle, CleansTheRequestedTitle)
{
    struct Case {
        QString in;
        QString out;
    };
    // Slashes, backslashes and colons become dashes, and leading dots, dashes, underscores and
    // spaces are stripped. "///" therefore turns into "---" and then into nothing. A tab and
    // newline together leave one space, while a NUL leaves none. The last row shows what the limit
    // of 100 counts: 99 letters and an emoji are 101 UTF-16 units but 100 characters, so the emoji
    // stays whole and only the "b" is cut.
    const Case cases[] = {
        {QStringLiteral("Summer/Winter: Looks"), QStringLiteral("Summer-Winter- Looks")},
        {QStringLiteral("...sketches"), QStringLiteral("sketches")},
        {QStringLiteral("- _ .x"), QStringLiteral("x")},
        {QStringLiteral("two\t\nwords"), QStringLiteral("two words")},
        {QStringLiteral("a\\b"), QStringLiteral("a-b")},
        {QStringLiteral("///"), QString()},
        {QString(150, u'a'), QString(100, u'a')},
        {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), QStringLiteral("xy")},
        {QStringLiteral("a\x01\x1b[31mb\x7f\u0085c"), QStringLiteral("a[31mb c")},
        {QString(QChar(0)) + QChar(0), QString()},
        {QString(99, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + u'b', QString(99, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuorvelWriteService::boardTitle(c.in), c.out) << c.in.toStdString();
}

// A control character would end the board's folder name early: the board
// created is the one the reply names, and get_board finds it.
TEST_F(CreateBoard, ATitleWithControlCharactersNamesTheBoardThatIsCreated)
{
    // The quorvel_get_board call below needs the board reading tools, which are installed on the
    // same writer as the adding tools.
    QuorvelBoardReadingTools::install(*writer);
    // The title holds a NUL and a BEL and the project name a NUL. All are dropped and the text on
    // both sides joined, giving "xyz" and "Newone".
    const QuorvelMCPResponse reply = create(JsonObject{{QStringLiteral("title"), QStringLiteral("x") + QChar(0) + QStringLiteral("y\u0007z")},
                                                       {QStringLiteral("project_name"), QStringLiteral("New") + QChar(0) + QStringLiteral("one")},
                                                       {QStringLiteral("create_project"), true}});
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("board_title")), u"xyz");
    EXPECT_EQ(replyText(reply, QStringLiteral("project_title")), u"Newone");
    ASSERT_TRUE(boardNamed(QStringLiteral("xyz")));
    EXPECT_EQ(boardNamed(QStringLiteral("xyz"))->id, parseUuid(replyText(reply, QStringLiteral("board_id"))));
    const QuorvelMCPResponse read = run(request(QStringLiteral("quorvel_get_board"),
                                                JsonObject{{QStringLiteral("board_id"), replyText(reply, QStringLiteral("board_id"))}}));
    EXPECT_EQ(replyStatus(read), u"ok") << replyText(read, QStringLiteral("message")).toStdString();
    // Nothing named after the part before the NUL.
    EXPECT_FALSE(boardNamed(QStringLiteral("x")));
    // Looks at the disk itself, because a project folder cut off at the NUL would be called "New".
    EXPECT_FALSE(QDir(workspace.path()).exists(QStringLiteral("New")));
}

TEST_F(CreateBoard, CreatesAnAIDraftBoardInTheFirstProject)
{
    const QuorvelMCPResponse reply = create({{QStringLiteral("title"), QStringLiteral("  Summer/Winter: Looks  ")}});
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("board_title")), u"Summer-Winter- Looks");
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), QStringLiteral("Created board \u201CSummer-Winter- Looks\u201D"));
    EXPECT_EQ(replyText(reply, QStringLiteral("project_title")), u"Project");
    // The slash and the colon were replaced, which counts as an adjustment. Trimming the outer
    // spaces alone does not, as the "Moodboard" request at the end of this test shows.
    EXPECT_TRUE(reply.payload.at(QStringLiteral("title_adjusted")).toBool());
    EXPECT_TRUE(reply.payload.at(QStringLiteral("is_ai_draft")).toBool());
    EXPECT_EQ(reply.payload.at(QStringLiteral("next_steps")),
              JsonValue(JsonArray{QStringLiteral("Add references with quorvel_add_references using this board_id and sections."),
                                  QStringLiteral("Then check the result with quorvel_render_board.")}));
    const auto board = boardNamed(QStringLiteral("Summer-Winter- Looks"));
    ASSERT_TRUE(board);
    EXPECT_EQ(replyText(reply, QStringLiteral("board_id")), uuidText(board->id));
    // The draft mark is checked in the center's own record as well as in the reply's is_ai_draft.
    EXPECT_TRUE(center->draftBoards().contains(board->id));
    const auto set = center->store()->changeset(*parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->counts.value(QStringLiteral("boards")), 1);
    const QList<AIChangeOp> ops = center->store()->ops(set->id);
    // A board without a description is journalled as a single op. The assertion also guards the
    // ops[0] reads that follow.
    ASSERT_EQ(ops.size(), 1);
    EXPECT_TRUE(ops[0].createdBoard);
    EXPECT_EQ(ops[0].summary, QStringLiteral("Created board \u201CSummer-Winter- Looks\u201D"));

    // The same request again: the stored reply, and no second board.
    const int boards = boardCount();
    // Same title and same default key "k1", so this is a replay and not a new request.
    const QuorvelMCPResponse again = create({{QStringLiteral("title"), QStringLiteral("  Summer/Winter: Looks  ")}});
    EXPECT_TRUE(again.payload.at(QStringLiteral("replayed")).toBool());
    EXPECT_EQ(replyText(again, QStringLiteral("board_id")), uuidText(board->id));
    EXPECT_EQ(boardCount(), boards);
    // Reusing "k1" with a different title is refused, since a key stands for one set of arguments.
    EXPECT_EQ(replyStatus(create({{QStringLiteral("title"), QStringLiteral("Other")}})), u"REQUEST_KEY_CONFLICT");

    // A taken name gets the next number, and the title counts as adjusted.
    const QuorvelMCPResponse plain = create({{QStringLiteral("title"), QStringLiteral("  Alpha  ")}}, QStringLiteral("k2"));
    EXPECT_EQ(replyText(plain, QStringLiteral("board_title")), u"Alpha 2");
    EXPECT_TRUE(plain.payload.at(QStringLiteral("title_adjusted")).toBool());
    // Only the outer spaces go and the name is free, so the created title counts as the one asked
    // for.
    const QuorvelMCPResponse exact = create({{QStringLiteral("title"), QStringLiteral("  Moodboard  ")}}, QStringLiteral("k3"));
    EXPECT_FALSE(exact.payload.at(QStringLiteral("title_adjusted")).toBool());
}

TEST_F(CreateBoard, RefusesBadTitlesAndUnknownProjects)
{
    struct Case {
        JsonObject arguments;
        QString status;
        QString message;
    };
    // The first two rows differ in when the title runs out: " \n " is blank once trimmed and
    // counts as not given, while "///" has text that cleaning removes entirely. A malformed
    // project_id and a well-formed unknown one get the same answer. Project names are not trimmed
    // before the lookup, so " Project" does not find "Project", and the message quotes the name
    // with its space.
    const Case cases[] = {
        {{{QStringLiteral("title"), QStringLiteral("///")}}, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title has no usable characters.")},
        {{{QStringLiteral("title"), QStringLiteral(" \n ")}}, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("title is required.")},
        {{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("project_id"), QStringLiteral("nope")}},
         QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("Unknown project_id.")},
        {{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("project_id"), uuidText(makeUuid())}},
         QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("Unknown project_id.")},
        {{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("project_name"), QStringLiteral(" Project")}},
         QStringLiteral("PROJECT_NOT_FOUND"), QStringLiteral("No project is named \" Project\". Pass create_project: true to create it.")},
    };
    const int boards = boardCount();
    int key = 0;
    for (const Case& c : cases) {
        // A fresh key for each row, "bad0" to "bad4", keeps a row from being answered as a replay
        // of, or a conflict with, an earlier one.
        const QuorvelMCPResponse reply = create(c.arguments, QStringLiteral("bad") + QString::number(key++));
        EXPECT_EQ(replyStatus(reply), c.status);
        EXPECT_EQ(replyText(reply, QStringLiteral("message")), c.message);
    }
    EXPECT_EQ(boardCount(), boards);
}

TEST_F(CreateBoard, DryRunsCreateNothing)
{
    const int boards = boardCount();
    // "project" in lower case finds the existing "Project" without create_project, so the summary
    // speaks only of a board.
    const auto existing = create({{QStringLiteral("title"), QStringLiteral("Looks")}, {QStringLiteral("project_name"), QStringLiteral("project")},
                                  {QStringLiteral("dry_run"), true}});
    EXPECT_EQ(replyText(existing, QStringLiteral("summary")), QStringLiteral("Would create board \u201CLooks\u201D."));
    EXPECT_TRUE(existing.payload.at(QStringLiteral("dry_run")).toBool());
    // No board was made, so the reply must not carry an id that a caller might try to use.
    EXPECT_FALSE(existing.payload.count(QStringLiteral("board_id")));
    const auto fresh = create({{QStringLiteral("title"), QStringLiteral("Looks")}, {QStringLiteral("project_name"), QStringLiteral("New")},
                               {QStringLiteral("create_project"), true}, {QStringLiteral("dry_run"), true}},
                              QStringLiteral("k2"));
    EXPECT_EQ(replyText(fresh, QStringLiteral("summary")),
              QStringLiteral("Would create project \u201CNew\u201D and board \u201CLooks\u201D."));
    EXPECT_EQ(boardCount(), boards);
    // Checked apart from the board count, because a new project without boards would leave that
    // count unchanged. The boardCount() call just above has refreshed the store this line reads.
    EXPECT_EQ(workspaceStore->projects().size(), 1);
}

TEST_F(CreateBoard, PlacesTheDescriptionAboveTheOrigin)
{
    const QString text = QStringLiteral("A quiet reading app with warm paper tones, soft serif type and generous margins.");
    const auto reply = create({{QStringLiteral("title"), QStringLiteral("Reading")},
                               {QStringLiteral("project_name"), QStringLiteral("Ideas")},
                               {QStringLiteral("create_project"), true},
                               {QStringLiteral("description"), QStringLiteral("  ") + text + QStringLiteral("\n")}});
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("project_title")), u"Ideas");
    const auto board = boardNamed(QStringLiteral("Reading"));
    ASSERT_TRUE(board);
    const QList<CanvasElement> elements = elementsOf(*board);
    ASSERT_EQ(elements.size(), 1);
    const CanvasElement& note = elements[0];
    // The spaces before the description and the newline after it are trimmed, and the text between
    // is kept as sent.
    EXPECT_EQ(*note.kind.noteText(), text);
    // The position is the note's top left corner, so this puts its middle at x = 0. A note 480
    // wide would start at x = -240.
    EXPECT_DOUBLE_EQ(note.position.x() + note.size.width() / 2, 0);
    // The bottom edge is what is fixed, 160 above the origin, so a taller note grows upwards. One
    // 100 high would sit at y = -260.
    EXPECT_DOUBLE_EQ(note.position.y() + note.size.height(), -160);
    EXPECT_EQ(note.noteStyle.wrapWidth, 480);
    EXPECT_EQ(note.noteStyle.background, (NoteColor{0.98, 0.976, 0.965}));
    EXPECT_EQ(note.noteStyle.foreground, (NoteColor{0.25, 0.27, 0.30}));
    EXPECT_EQ(note.zIndex, 1);
    ASSERT_TRUE(note.provenance);
    EXPECT_EQ(note.provenance->author, ElementProvenance::Author::AI);
    const QList<AIChangeOp> ops = center->store()->ops(*parseUuid(replyText(reply, QStringLiteral("changeset_id"))));
    // One op more than the single op recorded for a board created without a description.
    ASSERT_EQ(ops.size(), 2);
}

TEST_F(CreateBoard, AFailingJournalAfterTheBoardExistsSaysWhatStays)
{
    // The journal loses its table of draft boards: the board is made, its
    // record cannot be.
    auto raw = DatabaseQueue::open(center->store()->databasePath());
    // The table is dropped through a second connection to the journal's own database file, which
    // is closed again before the request runs.
    raw->write([](Database& db) { db.execute(QStringLiteral("DROP TABLE draft_boards")); });
    raw->close();

    const QuorvelMCPResponse reply = create({{QStringLiteral("title"), QStringLiteral("Title")}});
    EXPECT_EQ(replyStatus(reply), u"PARTIALLY_APPLIED");
    EXPECT_FALSE(replyText(reply, QStringLiteral("message")).contains(QStringLiteral("nothing was changed")));
    EXPECT_TRUE(replyText(reply, QStringLiteral("message")).contains(QStringLiteral("\u201CTitle\u201D")));
    const auto board = boardNamed(QStringLiteral("Title"));
    ASSERT_TRUE(board);
    // The caller gets the id of the board that stayed behind, even though the request did not
    // complete.
    EXPECT_EQ(reply.payload.at(QStringLiteral("changed_boards")), JsonValue(JsonArray{uuidText(board->id)}));

    // A retry gets the same answer and makes no "Title 2".
    const QuorvelMCPResponse retry = create({{QStringLiteral("title"), QStringLiteral("Title")}});
    // The partial result is stored under "k1" like a success. Running the request afresh would
    // find "Title" taken and number the new board "Title 2".
    EXPECT_EQ(replyStatus(retry), u"PARTIALLY_APPLIED");
    EXPECT_FALSE(boardNamed(QStringLiteral("Title 2")));
}

} // namespace
} // namespace quorvel::testing
