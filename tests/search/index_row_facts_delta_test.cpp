// A replacement of some references of a board (the delta of an open board)
// reads the row facts of those references only, and the index answers
// afterwards exactly as one that read the whole file again.
#include "search_test_support.h"

#include "search/index/reference_index.h"

#include "colour/reference_color_descriptor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

using namespace quorvel;

namespace {

const QUuid kDeltaBoard = QUuid(QStringLiteral("{33333333-3333-4333-8333-333333333333}"));
constexpr int kDeltaPictures = 40;

QUuid deltaElementID(int n)
{
    return QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(n + 0x10000000, 8, 16, QLatin1Char('0')));
}

ReferenceRecord deltaPicture(int n)
{
    ReferenceRecord r;
    r.boardID = kDeltaBoard;
    r.elementID = deltaElementID(n);
    r.kind = n % 5 == 4 ? QStringLiteral("palette") : QStringLiteral("image");
    r.title = QStringLiteral("photo %1").arg(n);
    // Far apart, on a grid, except where a note stands above one.
    r.x = (n % 8) * 1000;
    r.y = (n / 8) * 1000;
    r.width = 200;
    r.height = 200;
    r.pixelWidth = 800;
    r.pixelHeight = 600;
    r.updatedAt = 1'700'000'000 + n;
    r.pending = n % 3 == 0;
    if (n % 4 == 0)
        r.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("harbour %1").arg(n));
    return r;
}

ReferenceRecord deltaNote(int n, const QString& text, double x, double y)
{
    ReferenceRecord r;
    r.boardID = kDeltaBoard;
    r.elementID = deltaElementID(n);
    r.kind = QStringLiteral("note");
    r.title = text.section(QLatin1Char(' '), 0, 0);
    r.canvasText = text;
    r.x = x;
    r.y = y;
    r.width = 200;
    r.height = 40;
    r.updatedAt = 1'700'000'500 + n;
    return r;
}

// The board before each delta: pictures, and a note labelling picture 9
// (it stands just above it).
QList<ReferenceRecord> deltaBoard()
{
    QList<ReferenceRecord> records;
    for (int n = 0; n < kDeltaPictures; ++n)
        records.append(deltaPicture(n));
    records.append(deltaNote(kDeltaPictures, QStringLiteral("Harbour at dusk"), 1000, 860));
    records.append(deltaNote(kDeltaPictures + 1, QStringLiteral("Unrelated words"), 30000, 0));
    return records;
}

// What the one-word pages show (they rank, filter and count by the row
// facts and scan the notes in memory), with the board's label edges.
QStringList deltaAnswers(ReferenceIndex& index)
{
    QStringList lines;
    for (const QString& word : {QStringLiteral("harbour"), QStringLiteral("photo"), QStringLiteral("lantern"),
                                QStringLiteral("dusk"), QStringLiteral("words")}) {
        // Every board, or this board only (its notes are then scanned in
        // memory).
        for (const std::optional<QSet<QUuid>>& boards : {std::optional<QSet<QUuid>>(), std::optional(QSet<QUuid>{kDeltaBoard})}) {
            for (const QSet<QString>& kinds : {QSet<QString>{}, QSet<QString>{QStringLiteral("image")}}) {
                for (const ReferenceSort sort : {ReferenceSort::Relevance, ReferenceSort::Newest}) {
                    ReferenceQuery query;
                    query.text = word;
                    query.boardIDs = boards;
                    query.kinds = kinds;
                    query.sort = sort;
                    query.semantic = false;
                    const ReferencePage page = index.search(query);
                    QStringList counts;
                    for (auto it = page.kindCounts.cbegin(); it != page.kindCounts.cend(); ++it)
                        counts.append(it.key() + QLatin1Char('=') + QString::number(it.value()));
                    lines.append(QStringLiteral("%1 %2 %3 %4: total %5 pending %6 [%7]")
                                     .arg(word, boards ? QStringLiteral("board") : QStringLiteral("all"),
                                          QStringList(kinds.values()).join(QLatin1Char(',')), toString(sort))
                                     .arg(page.total)
                                     .arg(page.pending)
                                     .arg(counts.join(QLatin1Char(' '))));
                    for (const ReferenceHit& hit : page.hits)
                        lines.append(QStringLiteral("  %1 %2 %3").arg(hit.record.title).arg(std::round(hit.score * 1e4) / 1e4).arg(
                            hit.reasons.join(QLatin1Char('|'))));
                }
            }
        }
    }
    for (const ReferenceLabelGraph::Edge& edge : index.labelEdges(kDeltaBoard))
        lines.append(QStringLiteral("edge %1 > %2").arg(edge.label.right(8), edge.reference.right(8)));
    return lines;
}

// The board before each delta with `record` in place of its element.
QList<ReferenceRecord> deltaBoardWith(const ReferenceRecord& record)
{
    QList<ReferenceRecord> records = deltaBoard();
    for (ReferenceRecord& held : records) {
        if (held.elementID == record.elementID)
            held = record;
    }
    return records;
}

// A reference's colour points that have their boxes, by id.
QStringList colourPoints(ReferenceIndex& index, const QString& ref)
{
    return index.database()->read([&](Database& db) {
        QStringList rows;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT p.id AS id,p.hex AS hex FROM color_points p JOIN color_boxes t "
                                                         "ON t.id=p.id WHERE p.ref=? ORDER BY p.id"), {ref}))
            rows.append(QStringLiteral("%1 %2").arg(row.integer(QStringLiteral("id"))).arg(row.text(QStringLiteral("hex"))));
        return rows;
    });
}

} // namespace

TEST(IndexRowFactsDelta, APartialReplacementReadsItsRowsOnlyAndAnswersAsAFullRead)
{
    struct Case {
        const char* name;
        QList<ReferenceRecord> delta;
        QSet<QUuid> replacing;
    };
    ReferenceRecord recognised = deltaPicture(9);
    recognised.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lantern"));
    recognised.pending = !recognised.pending;
    recognised.updatedAt += 1000;
    ReferenceRecord coloured = deltaPicture(4);
    coloured.colors = {MetadataColor {QStringLiteral("#C81E1E"), 0.8, {45, 60, 40}}};
    coloured.pending = false;
    ReferenceRecord added = deltaPicture(kDeltaPictures + 2);
    added.title = QStringLiteral("lantern photo");
    added.x = 40000;
    ReferenceRecord moved = deltaPicture(9);
    moved.x = 50000;
    const ReferenceRecord relabelled = deltaNote(kDeltaPictures, QStringLiteral("Lantern by the harbour"), 1000, 860);
    const Case cases[] = {
        {"metadata only", {recognised}, {recognised.elementID}},
        {"metadata of several", {recognised, coloured}, {recognised.elementID, coloured.elementID}},
        {"element added", {added}, {added.elementID}},
        {"element removed", {}, {deltaElementID(9)}},
        {"element moved", {moved}, {moved.elementID}},
        {"label changed", {relabelled}, {relabelled.elementID}},
        {"label removed", {}, {deltaElementID(kDeltaPictures)}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("index.sqlite"));
        QStringList afterDelta;
        {
            ReferenceIndex index(path);
            index.replace(kDeltaBoard, deltaBoard());
            const qint64 before = index.rowFactsRead();
            index.replace(kDeltaBoard, test.delta, test.replacing);
            // The rows it wrote, not the board's.
            EXPECT_EQ(index.rowFactsRead() - before, test.delta.size());
            afterDelta = deltaAnswers(index);
        }
        // Opening reads every row of the file.
        ReferenceIndex reopened(path);
        EXPECT_EQ(afterDelta, deltaAnswers(reopened));
        // And a replacement of the whole board reads the whole board.
        const qint64 before = reopened.rowFactsRead();
        QList<ReferenceRecord> whole = reopened.boardRecords(kDeltaBoard);
        reopened.replace(kDeltaBoard, whole);
        EXPECT_EQ(reopened.rowFactsRead() - before, whole.size());
        EXPECT_EQ(afterDelta, deltaAnswers(reopened));
    }
}

TEST(IndexRowFactsDelta, ARefreshFindsEveryBoardWithRecordsHoweverTheyCameAndWent)
{
    const QUuid other(QStringLiteral("{44444444-4444-4444-8444-444444444444}"));
    const auto on = [](const QUuid& board, ReferenceRecord record) {
        record.boardID = board;
        return record;
    };
    ReferenceIndex index(QStringLiteral(":memory:"));
    index.replace(kDeltaBoard, {deltaPicture(1), deltaPicture(2)});
    index.replace(other, {on(other, deltaPicture(1))});
    // The other board empties and fills again, one reference at a time.
    index.replace(other, {}, QSet<QUuid>{deltaElementID(1)});
    index.replace(other, {on(other, deltaPicture(3))}, QSet<QUuid>{deltaElementID(3)});
    index.replace(kDeltaBoard, {}, QSet<QUuid>{deltaElementID(1)});
    ASSERT_EQ(index.recordCount(), 2);
    // A listing without boards: every board that has records goes.
    index.setWorkspaceSource(std::function<ReferenceWorkspace()>([] { return ReferenceWorkspace {}; }));
    index.refresh();
    EXPECT_EQ(index.recordCount(), 0);
    EXPECT_TRUE(index.recordKeys().isEmpty());
}

// A new metadata result that leaves a picture's colours as they were (its
// recognised words, say) keeps the colour rows and their boxes; new
// colours replace them. Either way a search finds what a full read finds.
TEST(IndexRowFactsDelta, AResultThatLeavesTheColoursKeepsTheirRows)
{
    ReferenceRecord red = deltaPicture(5);
    red.colors = {MetadataColor {QStringLiteral("#C81E1E"), 0.8, {45, 60, 40}}};
    const QList<ReferenceRecord> board = deltaBoardWith(red);
    ReferenceRecord recognised = red;
    recognised.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lantern"));
    recognised.updatedAt += 1000;
    ReferenceRecord recoloured = recognised;
    recoloured.colors = {MetadataColor {QStringLiteral("#1E1EC8"), 0.8, {30, 60, -90}}};

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("index.sqlite"));
    ReferenceIndex index(path);
    index.replace(kDeltaBoard, board);
    const QString ref = ReferenceRecord::composeID(kDeltaBoard, red.elementID);
    const auto points = [&] { return colourPoints(index, ref); };
    const QStringList before = points();
    ASSERT_FALSE(before.isEmpty());

    index.replace(kDeltaBoard, {recognised}, QSet<QUuid>{red.elementID});
    EXPECT_EQ(points(), before) << "the same colours were written again";
    const QStringList keptAnswers = deltaAnswers(index);

    index.replace(kDeltaBoard, {recoloured}, QSet<QUuid>{red.elementID});
    const QStringList after = points();
    ASSERT_FALSE(after.isEmpty());
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.join(QLatin1Char(' ')).contains(QStringLiteral("1E1EC8"), Qt::CaseInsensitive)) << qPrintable(after.join(QLatin1Char(' ')));

    // The kept rows answer as a full read of the same records does.
    QTemporaryDir fresh;
    ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
    full.replace(kDeltaBoard, deltaBoardWith(recognised));
    EXPECT_EQ(keptAnswers, deltaAnswers(full));
}

// The last analysis job of a picture ends its pending state and leaves its
// colours as they were: the colour rows and boxes stay, the family
// rows carry the new state, and a colour search (its pending count too)
// answers as a full read of the same records does.
TEST(IndexRowFactsDelta, TheAnalysisEndingKeepsTheColourRowsAndTheFamiliesFollow)
{
    const QList<MetadataColor> colours{{QStringLiteral("#C81E1E"), 0.7, {45, 60, 40}},
        {QStringLiteral("#3250C8"), 0.3, {38.87, 31.30, -65.55}}};
    ReferenceRecord analysed = deltaPicture(6);
    analysed.colors = colours;
    analysed.colorDescriptor = ReferenceColorDescriptor::palette(colours, QStringLiteral("Sampled")).value();
    analysed.pending = true;
    const QList<ReferenceRecord> board = deltaBoardWith(analysed);
    ReferenceRecord done = analysed;
    done.fields.insert(QStringLiteral("image.ocr.words"), QStringLiteral("lantern"));
    done.pending = false;
    done.updatedAt += 1000;

    QTemporaryDir folder;
    ReferenceIndex index(folder.filePath(QStringLiteral("index.sqlite")));
    index.replace(kDeltaBoard, board);
    const QString ref = ReferenceRecord::composeID(kDeltaBoard, analysed.elementID);
    const auto rows = [&] { return colourPoints(index, ref); };
    const auto familyStates = [&] {
        return index.database()->read([&](Database& db) {
            QStringList states;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT family,pending FROM color_families WHERE ref=? ORDER BY family"), {ref}))
                states.append(QStringLiteral("%1:%2").arg(row.integer(QStringLiteral("family"))).arg(row.integer(QStringLiteral("pending"))));
            return states;
        });
    };
    const auto colourAnswers = [](ReferenceIndex& of) {
        return quorvel::testing::colourSearchAnswers(of, {QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("color:red")});
    };
    const QStringList before = rows();
    ASSERT_FALSE(before.isEmpty());
    const QStringList pendingFamilies = familyStates();
    ASSERT_FALSE(pendingFamilies.isEmpty());
    for (const QString& state : pendingFamilies)
        EXPECT_TRUE(state.endsWith(QStringLiteral(":1"))) << qPrintable(state);

    index.replace(kDeltaBoard, {done}, QSet<QUuid>{analysed.elementID});
    EXPECT_EQ(rows(), before) << "the same colours were written again";
    const QStringList doneFamilies = familyStates();
    ASSERT_EQ(doneFamilies.size(), pendingFamilies.size());
    for (const QString& state : doneFamilies)
        EXPECT_TRUE(state.endsWith(QStringLiteral(":0"))) << qPrintable(state);

    QTemporaryDir fresh;
    ReferenceIndex full(fresh.filePath(QStringLiteral("index.sqlite")));
    full.replace(kDeltaBoard, deltaBoardWith(done));
    EXPECT_EQ(colourAnswers(index), colourAnswers(full));
    EXPECT_EQ(deltaAnswers(index), deltaAnswers(full));
}
