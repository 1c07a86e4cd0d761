// The replies and bookkeeping shared by the changing tools.
#include "ai/ai_write_fixture.h"

namespace quorvel::testing {
namespace {

using WriteResults = AIWriteFixture;

// Labels are given as one comma-separated string. An empty string leaves the field out entirely,
// which makes a record without labels. The element id is new on every call, so the order of the
// records by id differs from run to run.
ReferenceRecord resultsRecord(const QUuid& board, const QString& labels)
{
    ReferenceRecord record;
    record.boardID = board;
    record.elementID = makeUuid();
    record.title = QStringLiteral("r");
    record.kind = QStringLiteral("note");
    if (!labels.isEmpty())
        record.fields.insert(QStringLiteral("quorvel.labels"), labels);
    return record;
}

// Labels are counted under a lower-case key, while the spelling to display is kept separately.
// "Warm, Serif" and "warm" therefore give warm a count of 2, and the record without labels adds
// nothing.
TEST_F(WriteResults, LabelVocabularyCountsEachLabelOnceAndKeepsTheFirstSpelling)
{
    QList<ReferenceRecord> onA{resultsRecord(boardA.id, QStringLiteral("Warm, Serif")), resultsRecord(boardA.id, QStringLiteral("warm")),
                               resultsRecord(boardA.id, QString())};
    index->replace(boardA.id, onA);
    index->replace(boardB.id, {resultsRecord(boardB.id, QStringLiteral("Bold"))});
    const auto all = writer->labelVocabulary();
    EXPECT_EQ(all.counts.value(QStringLiteral("warm")), 2);
    EXPECT_EQ(all.counts.value(QStringLiteral("bold")), 1);
    // The spelling kept is that of the record with the smaller id, not the one added first. As the
    // ids are random, the test works out the winner itself: "Warm" if the first record's id is
    // smaller, otherwise "warm".
    QString firstKey = std::min(onA[0].id(), onA[1].id());
    EXPECT_EQ(all.spellings.value(QStringLiteral("warm")), firstKey == onA[0].id() ? QStringLiteral("Warm") : QStringLiteral("warm"));
    // Given a set of boards, the vocabulary covers just those, so the labels on board A disappear.
    const auto onlyB = writer->labelVocabulary(QSet<QUuid>{boardB.id});
    EXPECT_EQ(onlyB.counts.keys(), QStringList{QStringLiteral("bold")});
}

// A board is found by its exact title first: of "Case" and "case" each is
// reached by its own spelling. A title typed in another letter case still
// finds the one board it can mean, and is ambiguous among several.
TEST_F(WriteResults, BoardTitlesMatchExactlyBeforeIgnoringCase)
{
    // Each board gets its own id. The checks compare ids, because a title alone would not show
    // clearly which of the two similar boards was found.
    const auto made = [](const QString& title) { return BoardInfo{makeUuid(), title, QString(), std::nullopt, false}; };
    const BoardInfo upper = made(QStringLiteral("Case"));
    const BoardInfo lower = made(QStringLiteral("case"));
    const BoardInfo other = made(QStringLiteral("Other"));
    QuorvelWriteService::Context context = aiContext();
    // Replaces the fixture's readable boards, so these three are the only candidates for a match.
    context.readable = {upper, lower, other};
    // The "x" only fills the argument. The value being resolved is handed to board() directly in
    // the loop.
    const QuorvelWriteService::Call call{request(QStringLiteral("quorvel_get_board"), {}),
                                         QuorvelMCPArguments(JsonObject{{QStringLiteral("board_id"), QStringLiteral("x")}},
                                                             QStringLiteral("quorvel_get_board")),
                                         context, std::nullopt, std::nullopt};
    // Each case fills in one of found and code: an id when a board is expected, a code when a
    // failure is.
    const struct {
        QString given;
        std::optional<QUuid> found;
        QString code;
    } cases[] = {
        {QStringLiteral("Case"), upper.id, {}},
        {QStringLiteral("case"), lower.id, {}},
        {QStringLiteral("  case "), lower.id, {}},
        {QStringLiteral("CASE"), std::nullopt, QStringLiteral("AMBIGUOUS_BOARD")},
        {QStringLiteral("other"), other.id, {}},
        {QStringLiteral("none"), std::nullopt, QStringLiteral("BOARD_NOT_FOUND")},
        {uuidText(lower.id).toLower(), lower.id, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        try {
            const BoardInfo board = writer->board(c.given, call);
            // If board() returns where a failure was expected, found is empty and this comparison
            // fails, so the test needs no separate check for a missing exception.
            EXPECT_EQ(std::optional<QUuid>(board.id), c.found);
        } catch (const QuorvelMCPFailure& failure) {
            // The reverse case: a failure where a board was expected is caught here, because found
            // then holds an id.
            EXPECT_FALSE(c.found);
            EXPECT_EQ(failure.code, c.code);
        }
    }
}

// The highest count comes first and ties are ordered by key: a has 9, then b and c share 5. A key
// with an entry in spellings is shown that way, so b appears as "B", and one without is shown as
// the key itself.
TEST(WriteLabelsInUse, OrderedByCountThenKeyAndCappedAtEighty)
{
    QHash<QString, QString> spellings{{QStringLiteral("b"), QStringLiteral("B")}};
    QHash<QString, qint64> counts{{QStringLiteral("b"), 5}, {QStringLiteral("a"), 9}, {QStringLiteral("c"), 5}};
    const JsonArray listed = QuorvelWriteService::labelsInUse(spellings, counts);
    QStringList labels;
    for (const JsonValue& entry : listed)
        labels.append(entry[QStringLiteral("label")].toString());
    EXPECT_EQ(labels, (QStringList{"a", "B", "c"}));
    // Adds 100 labels to the three already there. Of these 103, the list keeps 80.
    for (int i = 0; i < 100; ++i)
        counts.insert(QStringLiteral("l%1").arg(i), 1);
    EXPECT_EQ(QuorvelWriteService::labelsInUse(spellings, counts).size(), 80u);
}

TEST_F(WriteResults, FinishBumpAndShow)
{
    const JsonObject arguments = addArguments(QStringLiteral("f"));
    QuorvelWriteService::Call call{request(QStringLiteral("quorvel_add_references"), arguments),
                                   QuorvelMCPArguments(arguments, QStringLiteral("quorvel_add_references")), aiContext(), std::nullopt,
                                   std::nullopt};
    // Without a change set the reply carries no changeset_id. The status passed among the extra
    // fields is used in place of the usual "ok".
    const QuorvelMCPResponse bare = writer->finish(call, QStringLiteral("Added"), std::nullopt, {{QStringLiteral("status"), QStringLiteral("nothing_added")}});
    EXPECT_EQ(replyStatus(bare), QStringLiteral("nothing_added"));
    EXPECT_FALSE(bare.payload.count(QStringLiteral("changeset_id")));
    writer->bump(call, {{QStringLiteral("added"), 1}}, {boardA.id}); // no change set: nothing, no failure
    EXPECT_FALSE(center->notice());

    AIChangeSet set;
    set.id = makeUuid();
    set.createdAt = set.updatedAt = clock->now();
    // Saved first, so that the later check can read back from the store what bump() wrote there.
    center->store()->save(set);
    call.changeset = set;
    // Moves the time on, so the updatedAt check below fails if bump() leaves the time from the
    // save in place.
    clock->advance(5);
    // Counts of zero or less are dropped, which leaves only labelled with 2. The board is passed
    // twice but recorded once.
    writer->bump(call, {{QStringLiteral("added"), 0}, {QStringLiteral("removed"), -1}, {QStringLiteral("labelled"), 2}}, {boardA.id, boardA.id});
    EXPECT_EQ(call.changeset->counts, (QMap<QString, qint64>{{QStringLiteral("labelled"), 2}}));
    EXPECT_EQ(call.changeset->boardIDs, QList<QUuid>{boardA.id});
    EXPECT_EQ(center->store()->changeset(set.id)->updatedAt, clock->now());

    // Now that the call has a change set, finish() adds the undo instruction with its id and posts
    // a notice. The notice lowers the first letter of the summary, so "Added two notes" reads on
    // naturally after the name in front.
    const QuorvelMCPResponse done = writer->finish(call, QStringLiteral("Added two notes"), boardA, {});
    EXPECT_EQ(replyStatus(done), QStringLiteral("ok"));
    EXPECT_EQ(replyText(done, QStringLiteral("board_title")), QStringLiteral("Alpha"));
    EXPECT_EQ(replyText(done, QStringLiteral("undo")), QStringLiteral("Call quorvel_undo_changes with changeset_id ") + uuidText(set.id)
                                                           + QStringLiteral(", or the user can choose Undo in Quorvel."));
    ASSERT_TRUE(center->notice());
    EXPECT_EQ(center->notice()->text, QStringLiteral("Claude added two notes"));

    QList<QVariantMap> shown;
    // The hub is shared and outlives this test, while the lambda refers to the local list shown.
    // The connection must therefore be cut before the test ends.
    const auto connection = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &NotificationHub::instance(),
                                             [&](const QString& name, const QVariantMap& info) {
                                                 if (name == u"quorvel.showBoard")
                                                     shown.append(info);
                                             });
    struct Case {
        const char* name;
        JsonValue showInApp;
        bool dryRun;
        bool shows;
    };
    // Other kinds of value never get this far: the argument check refuses them.
    for (const Case& c : {Case{"true", JsonValue(true), false, true}, Case{"false", JsonValue(false), false, false},
                          Case{"absent", JsonValue(), false, false}, Case{"dry run", JsonValue(true), true, false}}) {
        JsonObject withShow = arguments;
        if (!c.showInApp.isNull())
            withShow.insert_or_assign(QStringLiteral("show_in_app"), c.showInApp);
        if (c.dryRun)
            withShow.insert_or_assign(QStringLiteral("dry_run"), true);
        // Clears what the previous case posted, so the size below counts this case alone.
        shown.clear();
        QuorvelWriteService::Call showing{request(QStringLiteral("quorvel_add_references"), withShow),
                                          QuorvelMCPArguments(withShow, QStringLiteral("quorvel_add_references")), aiContext(), std::nullopt,
                                          std::nullopt};
        writer->show(boardA, {makeUuid()}, showing);
        EXPECT_EQ(shown.size(), c.shows ? 1 : 0) << c.name;
    }
    QObject::disconnect(connection);
}

// An entry's title is cut to 80 characters, so the note of 200 letters gives 80. The labels and
// section keys are left out when there is nothing to put in them, so a reader has to test for the
// key instead of expecting an empty value.
TEST(WriteCreatedEntries, TitlesKindsAndOptionalKeys)
{
    const QUuid board = makeUuid();
    CanvasElement note = noteElement(QString(200, u'x'));
    const JsonObject noteEntry = QuorvelWriteService::created(board, note, std::nullopt);
    EXPECT_EQ(noteEntry.at(QStringLiteral("title")).toString().size(), 80);
    EXPECT_EQ(noteEntry.at(QStringLiteral("kind")).toString(), QStringLiteral("note"));
    EXPECT_FALSE(noteEntry.count(QStringLiteral("labels")));
    EXPECT_FALSE(noteEntry.count(QStringLiteral("section")));
    CanvasElement image = imageElement(0xff000000);
    image.labels = {QStringLiteral("warm")};
    const JsonObject imageEntry = QuorvelWriteService::created(board, image, QStringLiteral("Hero"));
    // The image gets a title from its kind, so its entry is not left without one.
    EXPECT_EQ(imageEntry.at(QStringLiteral("title")).toString(), QStringLiteral("Image"));
    EXPECT_EQ(imageEntry.at(QStringLiteral("section")).toString(), QStringLiteral("Hero"));
    // The board id comes first, then a colon and the element id, the form that parseReference()
    // reads back.
    EXPECT_EQ(imageEntry.at(QStringLiteral("reference_id")).toString(), uuidText(board) + u':' + uuidText(image.id));

    struct OwnedCase {
        const char* name;
        std::optional<ElementProvenance::Author> author;
        bool adopted;
        bool owned;
    };
    // An element counts as the AI's own only while its author is the AI and it has not been
    // adopted. Without any provenance it is not treated as the AI's.
    for (const OwnedCase& c : {OwnedCase{"no provenance", std::nullopt, false, false}, OwnedCase{"user", ElementProvenance::Author::User, false, false},
                               OwnedCase{"AI", ElementProvenance::Author::AI, false, true}, OwnedCase{"adopted", ElementProvenance::Author::AI, true, false}}) {
        CanvasElement element = noteElement(QStringLiteral("n"));
        if (c.author) {
            element.provenance = ElementProvenance::madeNow(*c.author);
            // Adoption is applied on top of an existing provenance, so this step has to follow the
            // one that sets the author.
            if (c.adopted)
                element.provenance = element.provenance->adoptedNow();
        }
        EXPECT_EQ(QuorvelWriteService::isAIOwned(element), c.owned) << c.name;
    }
}

} // namespace
} // namespace quorvel::testing
