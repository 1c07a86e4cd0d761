#include "search_test_support.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <limits>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

ElementAnnotation bodyAnnotation(const QString& body)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.createdAt = 1;
    a.updatedAt = 1;
    return a;
}

QSet<QString> titleSet(const ReferencePage& page)
{
    const QStringList titles = hitTitles(page);
    return QSet<QString>(titles.begin(), titles.end());
}

} // namespace

// Two boards with one reference of each common kind.
class Searching : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ws = new SearchWorkspace;
        work = ws->addBoard(QStringLiteral("Work"), QUuid::createUuid());
        other = ws->addBoard(QStringLiteral("Other"));
        ws->projectTitles.insert(*work.projectID, QStringLiteral("Proj"));
        CanvasElement photo = image(qRgb(220, 20, 20), 0, 0, QSize(100, 100), QStringLiteral("red-photo.png"));
        photo.annotations = {bodyAnnotation(QStringLiteral("draft idea"))};
        photoID = photo.id;
        ws->write(work, {photo, image(qRgb(20, 20, 220), 400, 0, QSize(200, 100), QStringLiteral("sky.png")),
                            note(QStringLiteral("color swatches and a chair"), 0, 400),
                            link(QStringLiteral("https://site.example/page"), QStringLiteral("Chair design"), 400, 400),
                            palette(QStringLiteral("Sunset"), {Color{1, 0, 0, 1}, Color{1, 0.5, 0, 1}}, 800, 0)});
        CanvasElement copy = image(qRgb(220, 20, 20), 0, 0, QSize(100, 100), QStringLiteral("copy.png"));
        copyID = copy.id;
        ws->write(other, {note(QStringLiteral("chair sketch"), 0, 300), copy});
        index = new ReferenceIndex(ws->indexPath());
        reconcileWith(*index, *ws);
    }
    static void TearDownTestSuite()
    {
        delete index;
        delete ws;
    }

    static ReferencePage run(const QString& text, std::function<void(ReferenceQuery&)> adjust = {})
    {
        ReferenceQuery query;
        query.text = text;
        if (adjust)
            adjust(query);
        return index->search(query);
    }

    static inline SearchWorkspace* ws = nullptr;
    static inline ReferenceIndex* index = nullptr;
    static inline BoardInfo work;
    static inline BoardInfo other;
    static inline QUuid photoID;
    static inline QUuid copyID;
};

TEST_F(Searching, QueryTextAndFiltersSelectTheRightReferences)
{
    const QString note = QStringLiteral("color swatches and a chair");
    const struct {
        QString text;
        std::function<void(ReferenceQuery&)> adjust;
        QSet<QString> titles;
    } cases[] = {
        {QStringLiteral("kind:image"), {}, {QStringLiteral("red-photo.png"), QStringLiteral("sky.png"), QStringLiteral("copy.png")}},
        {QStringLiteral("chair -sketch"), {}, {note, QStringLiteral("Chair design")}},
        {QStringLiteral("chair"), {}, {note, QStringLiteral("Chair design"), QStringLiteral("chair sketch")}},
        {QStringLiteral("title:\"Chair design\""), {}, {QStringLiteral("Chair design")}},
        {QStringLiteral("has:annotation"), {}, {QStringLiteral("red-photo.png")}},
        {QStringLiteral("annotation:draft"), {}, {QStringLiteral("red-photo.png")}},
        {QStringLiteral("draft"), {}, {QStringLiteral("red-photo.png")}},
        {QStringLiteral("\"chair sketch\""), {}, {QStringLiteral("chair sketch")}},
        {QStringLiteral("kind:image"), [](ReferenceQuery& q) { q.aspect = QStringLiteral("Square"); },
            {QStringLiteral("red-photo.png"), QStringLiteral("copy.png")}},
        {QStringLiteral("kind:image"), [](ReferenceQuery& q) { q.aspect = QStringLiteral("square"); },
            {QStringLiteral("red-photo.png"), QStringLiteral("sky.png"), QStringLiteral("copy.png")}},
        {QStringLiteral("chair"), [](ReferenceQuery& q) { q.boardIDs = boardIDsForScope(ReferenceScope::Board, ws->boards, std::nullopt); }, {}},
        {QStringLiteral("chair"), [](ReferenceQuery& q) { q.boardIDs = QSet<QUuid>{other.id}; }, {QStringLiteral("chair sketch")}},
        {QStringLiteral("source:site.example"), {}, {QStringLiteral("Chair design")}},
        {QStringLiteral("chair"), [](ReferenceQuery& q) { q.kinds = {QStringLiteral("link")}; }, {QStringLiteral("Chair design")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ReferencePage page = run(c.text, c.adjust);
        EXPECT_EQ(titleSet(page), c.titles);
        EXPECT_EQ(page.total, c.titles.size());
    }
}

TEST_F(Searching, AnnotationMatchesCarryTheirEvidence)
{
    const ReferencePage page = run(QStringLiteral("draft"));
    ASSERT_EQ(page.hits.size(), 1);
    ASSERT_TRUE(page.hits[0].match);
    EXPECT_EQ(page.hits[0].match->label, QStringLiteral("Annotation"));
    EXPECT_EQ(page.hits[0].reasons.first(), QStringLiteral("Annotation"));
}

TEST_F(Searching, ColourByNameAndByHexGiveReasons)
{
    const ReferencePage byName = run(QStringLiteral("red"));
    ASSERT_FALSE(byName.hits.isEmpty());
    EXPECT_EQ(byName.hits[0].record.title, QStringLiteral("Sunset"));
    EXPECT_EQ(byName.hits[0].reasons.first(), QStringLiteral("Color: red · Palette estimate"));

    const ReferencePage byHex = run(QStringLiteral("color:#FF0000"));
    ASSERT_FALSE(byHex.hits.isEmpty());
    EXPECT_EQ(byHex.hits[0].record.title, QStringLiteral("Sunset"));
    EXPECT_TRUE(byHex.hits[0].reasons.first().startsWith(QStringLiteral("Color: #FF0000")));
    EXPECT_EQ(byHex.hits[0].reasons.last(), QStringLiteral("Similar color"));
    EXPECT_TRUE(run(QStringLiteral("color:nonsense")).hits.isEmpty());
}

TEST_F(Searching, MisspeltWordIsCorrectedFromTheVocabulary)
{
    EXPECT_EQ(index->corrected({QStringLiteral("colr"), QStringLiteral("cat"), QStringLiteral("Chair")}),
        (QStringList{QStringLiteral("color"), QStringLiteral("cat"), QStringLiteral("Chair")}));
    EXPECT_EQ(index->corrected({QStringLiteral("olor")}), QStringList{QStringLiteral("olor")});
    EXPECT_EQ(index->corrected({QStringLiteral("cloor")}), QStringList{QStringLiteral("cloor")});

    const ReferencePage corrected = run(QStringLiteral("colr"), [](ReferenceQuery& q) { q.semantic = false; });
    EXPECT_EQ(corrected.correction, QStringLiteral("color"));
    ASSERT_EQ(corrected.hits.size(), 1);
    EXPECT_TRUE(corrected.hits[0].reasons.contains(QStringLiteral("Spelling match")));

    const ReferencePage far = run(QStringLiteral("zzxqwv"));
    EXPECT_FALSE(far.correction);
    EXPECT_TRUE(far.hits.isEmpty());

    const ReferencePage five = run(QStringLiteral("colr swatches chair and a"));
    EXPECT_FALSE(five.correction);
}

TEST_F(Searching, EditDistanceCountsSwapsAsTwo)
{
    EXPECT_EQ(ReferenceIndex::editDistance(QStringLiteral("color"), QStringLiteral("colour")), 1);
    EXPECT_EQ(ReferenceIndex::editDistance(QStringLiteral("cloor"), QStringLiteral("color")), 2);
    EXPECT_EQ(ReferenceIndex::editDistance(QString(), QStringLiteral("abc")), 3);
}

TEST_F(Searching, PagesShareTheirTotalAndNeverOverlap)
{
    for (const QString& text : {QStringLiteral("chair"), QString(), QStringLiteral("chair design")}) {
        SCOPED_TRACE(text.toStdString());
        const ReferencePage first = run(text, [](ReferenceQuery& q) { q.limit = 2; });
        const ReferencePage second = run(text, [](ReferenceQuery& q) { q.limit = 2; q.offset = 2; });
        EXPECT_EQ(first.total, second.total);
        QSet<QString> ids;
        for (const ReferenceHit& hit : first.hits)
            ids.insert(hit.id());
        for (const ReferenceHit& hit : second.hits)
            EXPECT_FALSE(ids.contains(hit.id()));
        EXPECT_EQ(first.hits.size() + second.hits.size(), std::min(first.total, 4));
    }
}

TEST_F(Searching, RelatedFindsTheSameAssetAndRemembersADismissal)
{
    const QString seed = ReferenceRecord::composeID(work.id, photoID);
    const QString copy = ReferenceRecord::composeID(other.id, copyID);
    const QList<ReferenceHit> hits = index->related(seed, RelationshipMode::Source, std::nullopt, 10);
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits[0].id(), copy);
    EXPECT_EQ(hits[0].reasons, QStringList{QStringLiteral("Same asset")});
    EXPECT_TRUE(index->related(seed, RelationshipMode::Source, QSet<QUuid>{}, 10).isEmpty());
    EXPECT_TRUE(index->related(QStringLiteral("missing"), RelationshipMode::All, std::nullopt, 10).isEmpty());

    // A dismissal that cannot be written is not believed.
    index->database()->write([](Database& db) { db.execute(QStringLiteral("PRAGMA query_only=1")); });
    EXPECT_ANY_THROW(index->dismiss(seed, copy));
    index->database()->read([](Database& db) { db.execute(QStringLiteral("PRAGMA query_only=0")); });
    EXPECT_FALSE(index->related(seed, RelationshipMode::Source, std::nullopt, 10).isEmpty());

    index->dismiss(seed, copy);
    index->dismiss(seed, copy);
    EXPECT_TRUE(index->related(seed, RelationshipMode::Source, std::nullopt, 10).isEmpty());
    EXPECT_FALSE(index->related(copy, RelationshipMode::Source, std::nullopt, 10).isEmpty());
    ReferenceIndex reopened(ws->indexPath());
    reconcileWith(reopened, *ws);
    for (RelationshipMode mode : {RelationshipMode::All, RelationshipMode::Source, RelationshipMode::Content})
        for (const ReferenceHit& hit : reopened.related(seed, mode, std::nullopt, 10))
            EXPECT_NE(hit.id(), copy);
}

// A workspace of palettes and links only, where a single colour word is
// answered by the colour page.
TEST(ColourPage, KindCountsAgreeAcrossPages)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Colours"));
    QList<CanvasElement> elements;
    for (int i = 0; i < 25; ++i)
        elements.append(palette(QStringLiteral("P%1").arg(i), {Color{1, 0, 0, 1}}, i * 300.0, 0));
    for (int i = 0; i < 5; ++i)
        elements.append(link(QStringLiteral("https://w%1.example/").arg(i), QStringLiteral("Red wagon %1").arg(i), i * 300.0, 600));
    ws.write(board, elements);
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    ReferenceQuery query;
    query.text = QStringLiteral("red");
    query.limit = 20;
    const ReferencePage first = index.search(query);
    query.offset = 20;
    const ReferencePage second = index.search(query);
    EXPECT_EQ(first.total, 30);
    EXPECT_EQ(second.total, 30);
    EXPECT_EQ(first.hits.size(), 20);
    EXPECT_EQ(second.hits.size(), 10);
    EXPECT_EQ(first.kindCounts, second.kindCounts);
    EXPECT_EQ(first.kindCounts.value(QStringLiteral("palette")), 25);
    EXPECT_EQ(first.kindCounts.value(QStringLiteral("link")), 5);
    EXPECT_EQ(second.hits.last().reasons, QStringList{QStringLiteral("Color word in text")});
    EXPECT_DOUBLE_EQ(second.hits.last().score, 0.01);
}

// A colour word over palettes of many shades, beside a note (so the page is
// ranked with the other evidence): every hit scores what its own colours
// give for the family, and the order follows the scores.
TEST(ColourWord, EachHitScoresItsOwnColours)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Shades"));
    QList<CanvasElement> elements{note(QStringLiteral("a plain note"), 0, -400)};
    const QList<QList<Color>> shades = {
        {Color{0.9, 0.08, 0.08, 1}},
        {Color{0.7, 0.15, 0.15, 1}, Color{0.1, 0.1, 0.1, 1}},
        {Color{0.95, 0.45, 0.4, 1}, Color{1, 1, 1, 1}, Color{0.2, 0.3, 0.9, 1}},
        {Color{0.8, 0.25, 0.08, 1}, Color{0.95, 0.6, 0.1, 1}},
        {Color{0.15, 0.15, 0.85, 1}},
        {Color{0.95, 0.6, 0.1, 1}, Color{0.9, 0.1, 0.1, 1}},
        {Color{0.45, 0.08, 0.15, 1}, Color{0.1, 0.6, 0.25, 1}},
    };
    int i = 0;
    for (const QList<Color>& colours : shades) {
        elements.append(palette(QStringLiteral("Shade %1").arg(i), colours, 300.0 * i, 0));
        ++i;
    }
    ws.write(board, elements);
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    struct Case { const char* text; bool dominant; };
    const Case cases[] = {{"red", false}, {"red", true}, {"blue", false}, {"orange", false}, {"color:red", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReferenceQuery query;
        query.text = QString::fromLatin1(c.text);
        query.dominantColor = c.dominant;
        const ReferencePage page = index.search(query);
        const ParsedReferenceQuery parsed(query.text, true);
        ASSERT_EQ(parsed.colorIntent.targets.size(), 1u);
        EXPECT_GE(page.total, 1);
        double previous = std::numeric_limits<double>::infinity();
        for (const ReferenceHit& hit : page.hits) {
            ASSERT_TRUE(hit.record.colorDescriptor) << hit.record.title.toStdString();
            const double own = parsed.colorIntent.score(*hit.record.colorDescriptor, query.dominantColor, query.exactColor,
                                                        query.colorTolerance / 100);
            EXPECT_DOUBLE_EQ(hit.score, own * 5) << hit.record.title.toStdString();
            EXPECT_LE(hit.score, previous);
            previous = hit.score;
        }
    }
}

// Addresses from outside (a board from elsewhere, an old clipboard record)
// may carry a user and password in a form the strict parser refuses; the
// index must not keep them.
TEST(SearchCredentials, AddressesTheStrictParserRefusesLoseTheirCredentials)
{
    const QStringList addresses = {QStringLiteral("https://user:secret@exa mple.com/"),
                                   QStringLiteral("https://user:secret@example.com/a|b"),
                                   QStringLiteral("https://user:secret@example.com/%zz"),
                                   QStringLiteral("https://user:secret@example.com/{x}")};
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Pasted"));
    QList<CanvasElement> elements;
    for (const QString& address : addresses) {
        CanvasElement pasted = note(QStringLiteral("pasted reference ") + QString::number(elements.size()), 0, 200.0 * elements.size());
        CanvasPasteOrigin origin;
        origin.sourceURL = address;
        pasted.pasteOrigin = origin;
        elements.append(pasted);
    }
    ws.write(board, elements);
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    ReferenceQuery everything;
    everything.text = QStringLiteral("pasted");
    const ReferencePage page = index.search(everything);
    ASSERT_EQ(page.total, addresses.size());
    for (const ReferenceHit& hit : page.hits) {
        EXPECT_FALSE(hit.record.source.contains(QStringLiteral("secret"))) << hit.record.source.toStdString();
        EXPECT_FALSE(hit.record.source.contains(QStringLiteral("user"))) << hit.record.source.toStdString();
    }
    ReferenceQuery secret;
    secret.text = QStringLiteral("secret");
    EXPECT_EQ(index.search(secret).total, 0);
}

// The search the find panel starts: its page (or what stopped it) comes back
// as one call on the main thread, and only while the receiver lives.
TEST(SearchDelivery, APageOrFailureReachesOnlyALivingReceiverOnTheMainThread)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Kites"));
    ws.write(board, {note(QStringLiteral("kite over the bay"), 0, 0), note(QStringLiteral("kite in the park"), 0, 300)});
    ReferenceQuery query;
    query.text = QStringLiteral("kite");
    query.semantic = false;

    struct Case {
        const char* name;
        bool receiverGoes;
        bool databaseCloses;
        int calls;
        bool failed;
    };
    const Case cases[] = {
        {"a living receiver gets the page", false, false, 1, false},
        {"a receiver gone before the answer gets nothing", true, false, 0, false},
        {"a search that cannot read reports why", false, true, 1, true},
    };
    for (const Case& test : cases) {
        ReferenceIndex index(ws.indexPath());
        reconcileWith(index, ws);
        const ReferencePage direct = index.search(query);
        ASSERT_EQ(direct.hits.size(), 2) << test.name;
        if (test.databaseCloses)
            index.database()->close();
        auto receiver = std::make_unique<QObject>();
        int calls = 0;
        bool onMain = false;
        ReferencePage delivered;
        std::exception_ptr failure;
        index.searchAsync(query, receiver.get(), [&](ReferencePage page, std::exception_ptr error) {
            ++calls;
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            delivered = std::move(page);
            failure = error;
        });
        if (test.receiverGoes)
            receiver.reset();
        // Whatever the executor was doing has ended once a search after it has.
        try {
            index.searchAsync(query).waitForFinished();
        } catch (const std::exception&) {
        }
        ASSERT_TRUE(processEventsUntil([&] { return calls >= test.calls; })) << test.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, test.calls) << test.name;
        if (calls == 0)
            continue;
        EXPECT_TRUE(onMain) << test.name;
        EXPECT_EQ(failure != nullptr, test.failed) << test.name;
        if (!test.failed) {
            EXPECT_EQ(hitTitles(delivered), hitTitles(direct)) << test.name;
        }
    }
}
