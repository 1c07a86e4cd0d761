#include "search_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using namespace quorvel::testing;

// One-word searches on an index with notes: every hit's place, score, reasons
// and evidence, the totals and the kind counts, for the orders and filters a
// user can pick. Elements stand far apart unless a note labels one of them.
class OneWordPage : public ::testing::Test {
public:
    struct Row {
        QString title;
        double score;
        QStringList reasons;
        QString matchLabel;
        bool operator==(const Row&) const = default;
    };

protected:
    static void SetUpTestSuite()
    {
        ws = new SearchWorkspace;
        main = ws->addBoard(QStringLiteral("Main"));
        side = ws->addBoard(QStringLiteral("Side"));
        ws->write(main, {
            // A guide by its words; it labels the photo below it.
            note(QStringLiteral("alpha notes"), 0, 0, 200, 40),
            image(qRgb(10, 10, 10), 0, 140, QSize(8, 6), QStringLiteral("photo.png")),
            // The folded title equals the word.
            image(qRgb(20, 20, 20), 5000, 0, QSize(8, 6), QStringLiteral("ALPHA")),
            // Two references alike in everything but their ids.
            palette(QStringLiteral("alpha tones"), {Color{1, 0, 0, 1}}, 10000, 0),
            palette(QStringLiteral("alpha tones"), {Color{0, 0, 1, 1}}, 15000, 0),
            link(QStringLiteral("https://alpha.example/page"), QStringLiteral("Alpha beta gamma delta"), 20000, 0),
            // A guide only through its note text (no word starts with the word).
            note(QStringLiteral("superalphabet"), 25000, 0, 200, 40),
            note(QStringLiteral("unrelated words"), 30000, 0),
        });
        ws->write(side, {note(QStringLiteral("alpha elsewhere on a side board of its own"), 0, 0)});
        index = new ReferenceIndex(ws->indexPath());
        reconcileWith(*index, *ws);
    }
    static void TearDownTestSuite()
    {
        delete index;
        delete ws;
    }

    static QList<Row> rows(const ReferencePage& page)
    {
        QList<Row> list;
        for (const ReferenceHit& hit : page.hits)
            list.append({hit.record.title, std::round(hit.score * 1e4) / 1e4, hit.reasons,
                hit.match ? hit.match->label : QString()});
        return list;
    }

    static inline SearchWorkspace* ws = nullptr;
    static inline ReferenceIndex* index = nullptr;
    static inline BoardInfo main;
    static inline BoardInfo side;
};

void PrintTo(const OneWordPage::Row& row, std::ostream* out)
{
    *out << '{' << row.title.toStdString() << ", " << row.score << ", " << row.reasons.join(QLatin1Char('|')).toStdString()
         << ", " << row.matchLabel.toStdString() << '}';
}

TEST_F(OneWordPage, HitsScoresReasonsAndTotalsAsTheUserSeesThem)
{
    const QList<ReferenceLabelGraph::Edge> edges = index->labelEdges(main.id);
    ASSERT_EQ(edges.size(), 1);
    const double labelled = std::round(edges[0].weight * 1.5 * 1e4) / 1e4;
    const QStringList text{QStringLiteral("Text match")};
    const QStringList note{QStringLiteral("Note"), QStringLiteral("Text match")};
    // Full-text matches of equal score by bm25 (shorter texts first), then
    // the newer first; the two alike palettes share score, rank and
    // time, so their ids decide. The guide found only by its note text has
    // no rank and follows every ranked match of its score.
    const Row palette{QStringLiteral("alpha tones"), 2, text, QString()};
    const QList<Row> all = {
        {QStringLiteral("ALPHA"), 10, text, QString()},
        palette,
        palette,
        {QStringLiteral("alpha notes"), 2, note, QStringLiteral("Note")},
        {QStringLiteral("Alpha beta gamma delta"), 2, text, QString()},
        {QStringLiteral("alpha elsewhere on a side board of its own"), 2, note, QStringLiteral("Note")},
        {QStringLiteral("superalphabet"), 2, note, QStringLiteral("Note")},
        {QStringLiteral("photo.png"), labelled, {QStringLiteral("Nearby label: alpha notes")}, QStringLiteral("Nearby label")},
    };

    ReferenceQuery query;
    query.text = QStringLiteral("Alpha");
    const ReferencePage page = index->search(query);
    EXPECT_EQ(rows(page), all);
    EXPECT_EQ(page.total, 8);
    // Nothing has been analysed: every reference is still pending.
    EXPECT_EQ(page.pending, 8);
    EXPECT_FALSE(page.correction);
    const QMap<QString, int> counts{{QStringLiteral("note"), 3}, {QStringLiteral("image"), 2},
        {QStringLiteral("palette"), 2}, {QStringLiteral("link"), 1}};
    EXPECT_EQ(page.kindCounts, counts);
    ASSERT_EQ(page.hits.size(), 8);
    EXPECT_LT(page.hits[1].id(), page.hits[2].id());
    EXPECT_EQ(page.hits.last().match->text, QStringLiteral("alpha notes"));

    // A slice of the same order with the same total.
    query.limit = 3;
    query.offset = 2;
    const ReferencePage slice = index->search(query);
    EXPECT_EQ(rows(slice), all.mid(2, 3));
    EXPECT_EQ(slice.total, 8);
    EXPECT_EQ(slice.kindCounts, counts);

    // A kind filter narrows the hits and the total, never the counts.
    query = {};
    query.text = QStringLiteral("alpha");
    query.kinds = {QStringLiteral("image")};
    const ReferencePage images = index->search(query);
    EXPECT_EQ(rows(images), (QList<Row>{all[0], all[7]}));
    EXPECT_EQ(images.total, 2);
    EXPECT_EQ(images.pending, 2);
    EXPECT_EQ(images.kindCounts, counts);

    // Without canvas labels the labelled photo is no hit.
    query = {};
    query.text = QStringLiteral("alpha");
    query.includeCanvasLabels = false;
    const ReferencePage unlabelled = index->search(query);
    EXPECT_EQ(rows(unlabelled), all.mid(0, 7));
    EXPECT_EQ(unlabelled.total, 7);

    // An excluded word filters every candidate, the labelled ones too.
    query = {};
    query.text = QStringLiteral("alpha -tones");
    const ReferencePage excluding = index->search(query);
    EXPECT_EQ(rows(excluding), (QList<Row>{all[0], all[3], all[4], all[5], all[6], all[7]}));
    EXPECT_EQ(excluding.total, 6);
    query.text = QStringLiteral("alpha -photo");
    EXPECT_EQ(rows(index->search(query)), all.mid(0, 7));

    // One board: guides of other boards do not act, references there are not hits.
    query = {};
    query.text = QStringLiteral("alpha");
    query.boardIDs = QSet<QUuid>{main.id};
    const ReferencePage mainOnly = index->search(query);
    QList<Row> expected = all;
    expected.removeAt(5);
    EXPECT_EQ(rows(mainOnly), expected);
    EXPECT_EQ(mainOnly.total, 7);
    query.boardIDs = QSet<QUuid>{side.id};
    EXPECT_EQ(rows(index->search(query)), (QList<Row>{all[5]}));
}

TEST_F(OneWordPage, TimeOrdersFallBackToScoreThenId)
{
    ReferenceQuery query;
    query.text = QStringLiteral("alpha");
    const ReferencePage relevance = index->search(query);
    for (ReferenceSort sort : {ReferenceSort::Newest, ReferenceSort::Oldest}) {
        query.sort = sort;
        const ReferencePage page = index->search(query);
        ASSERT_EQ(page.hits.size(), relevance.hits.size());
        for (qsizetype i = 1; i < page.hits.size(); ++i) {
            const ReferenceHit& a = page.hits[i - 1];
            const ReferenceHit& b = page.hits[i];
            if (a.record.updatedAt != b.record.updatedAt) {
                EXPECT_EQ(a.record.updatedAt > b.record.updatedAt, sort == ReferenceSort::Newest);
                continue;
            }
            EXPECT_TRUE(a.score > b.score || (a.score == b.score && a.id() < b.id()))
                << a.record.title.toStdString() << " before " << b.record.title.toStdString();
        }
    }
}

// A caller that only narrows its own list asks for the ids of the best hits
// alone: they are those of the first page of the same size, whatever path
// the search takes (one word or several, boards, kinds, a word nobody holds).
// Boards alone are told from each row's facts, other conditions by joining
// the references: a condition every row meets changes nothing.
TEST_F(OneWordPage, HitIDsAreThoseOfTheFirstPageOfTheSameSize)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<QSet<QUuid>> boards;
        int limit;
    };
    const QList<Case> cases {
        {"every board", QStringLiteral("alpha"), std::nullopt, 500},
        {"the main board", QStringLiteral("alpha"), QSet<QUuid> {main.id}, 500},
        {"the side board", QStringLiteral("alpha"), QSet<QUuid> {side.id}, 500},
        {"both boards", QStringLiteral("alpha"), QSet<QUuid> {main.id, side.id}, 500},
        {"no board", QStringLiteral("alpha"), QSet<QUuid> {}, 500},
        {"fewer than there are", QStringLiteral("alpha"), QSet<QUuid> {main.id}, 3},
        {"one", QStringLiteral("alpha"), std::nullopt, 1},
        {"a kind", QStringLiteral("kind:note alpha"), QSet<QUuid> {main.id}, 500},
        {"two words", QStringLiteral("alpha tones"), QSet<QUuid> {main.id}, 500},
        {"a word nobody holds", QStringLiteral("omega"), QSet<QUuid> {main.id}, 500},
    };
    const auto idsOf = [](const ReferencePage& page) {
        QSet<QUuid> ids;
        for (const ReferenceHit& hit : page.hits)
            ids.insert(hit.record.elementID);
        return ids;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceQuery query;
        query.text = c.text;
        query.boardIDs = c.boards;
        query.semantic = false;
        query.limit = c.limit;
        const ReferencePage page = index->search(query);
        const QSet<QUuid> expected = idsOf(page);
        EXPECT_EQ(index->hitElementIDs(query, c.limit), expected);
        EXPECT_EQ(expected.isEmpty(), c.text == QLatin1String("omega") || c.boards == QSet<QUuid> {});

        ReferenceQuery joined = query;
        joined.after = 0;
        EXPECT_EQ(rows(index->search(joined)), rows(page));
        EXPECT_EQ(index->hitElementIDs(joined, c.limit), expected);
    }
}

// The quick form answers a one-word search with hits as hitElementIDs does,
// and nothing for any other search or once more rows match than its cap.
TEST_F(OneWordPage, QuickHitIDsAnswerOnlyOneWordSearchesWithinTheirCap)
{
    const struct {
        const char* name;
        QString text;
        qsizetype cap;
        bool answers;
    } cases[] = {
        {"one word", QStringLiteral("alpha"), -1, true},
        {"one word within the cap", QStringLiteral("alpha"), 100, true},
        {"one word past the cap", QStringLiteral("alpha"), 2, false},
        {"two words", QStringLiteral("alpha tones"), -1, false},
        {"a word nobody holds", QStringLiteral("omega"), -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceQuery query;
        query.text = c.text;
        query.boardIDs = QSet<QUuid> {main.id};
        query.semantic = false;
        const std::optional<QSet<QUuid>> quick = index->textHitElementIDs(query, 500, c.cap);
        EXPECT_EQ(quick.has_value(), c.answers);
        if (quick) {
            EXPECT_EQ(*quick, index->hitElementIDs(query, 500));
        }
    }
}

TEST_F(OneWordPage, AWordNoReferenceHoldsGivesNoTextPage)
{
    ReferenceQuery query;
    query.text = QStringLiteral("omega");
    const ReferencePage page = index->search(query);
    EXPECT_TRUE(page.hits.isEmpty());
    EXPECT_EQ(page.total, 0);
}

// The page answers from the committed rows: an edited, added or removed
// reference changes the next search at once.
TEST(OneWordPageUpdates, FollowEveryRewriteOfABoard)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Edits"));
    CanvasElement first = note(QStringLiteral("kappa one"), 0, 0);
    const CanvasElement second = palette(QStringLiteral("kappa swatch"), {Color{0, 1, 0, 1}}, 5000, 0);
    ws.write(board, {first, second});
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    auto search = [&](const QString& word) {
        ReferenceQuery query;
        query.text = word;
        const ReferencePage page = index.search(query);
        return std::pair(page.total, hitTitles(page));
    };
    EXPECT_EQ(search(QStringLiteral("kappa")).first, 2);

    CanvasElement edited = note(QStringLiteral("lambda"), 0, 0);
    edited.id = first.id;
    ws.write(board, {edited, second, link(QStringLiteral("https://kappa.example/"), QStringLiteral("Kappa"), 9000, 0)});
    reconcileWith(index, ws);
    EXPECT_EQ(search(QStringLiteral("kappa")), std::pair(2, QStringList{QStringLiteral("Kappa"), QStringLiteral("kappa swatch")}));
    EXPECT_EQ(search(QStringLiteral("lambda")), std::pair(1, QStringList{QStringLiteral("lambda")}));

    // Reopened, the index answers the same from its file.
    ReferenceIndex reopened(ws.indexPath());
    ReferenceQuery query;
    query.text = QStringLiteral("kappa");
    EXPECT_EQ(hitTitles(reopened.search(query)), (QStringList{QStringLiteral("Kappa"), QStringLiteral("kappa swatch")}));

    ws.boards.clear();
    reconcileWith(index, ws);
    EXPECT_EQ(search(QStringLiteral("kappa")).first, 0);
}
