/*
 * Tests what a board store reports for its link elements: a preview built from a stored fetch
 * result, or a failed link when there is no result. Each test first commits elements, because the
 * commit is what binds an address to a source and gives that source a fetch job. It then writes a
 * result or a job state straight into the database under that source's id, so nothing here fetches
 * over a network. Last it calls the store's two reads, linkMetadataPreviews and
 * failedMetadataLinks, and compares what they return.
 */
#include "store_test_support.h"

#include "values/link_card_data.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_output.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "store/board_package.h"

#include <QDir>
#include <QRegularExpression>

#include <sqlite3.h>

#include <mutex>
#include <algorithm>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Size and stacking stay fixed, so elements differ by address and x alone. Two calls with one
// address still give two elements with their own ids, which the sharing test relies on.
CanvasElement linkElement(const QString& address, double x = 0)
{
    return CanvasElement(QPointF(x, 0), QSizeF(320, 200), 1, CanvasElementKind::link(LinkCardData::forURL(QUrl(address))));
}

// The key fills the first two members; these tests look only at what the reads make of key and
// value.
MetadataField field(const QString& key, const QString& value)
{
    return MetadataField{key, key, value, std::nullopt, false};
}

// A board with link elements whose metadata the test writes the way the
// metadata engine stores it.
class LinkPreviewReads : public ::testing::Test {
protected:
    StoreFixture fixture;
    // Opened from the fixture in its initializer, so it has to stay declared after it. Members are
    // destroyed in reverse order, so this reference goes before the fixture does.
    std::shared_ptr<BoardStore> store = fixture.open();
    qint64 serial = 0;

    // The list is the whole board, not an addition: an element left out of the next commit is
    // deleted. The serial is raised first, so the commits of a test pass 1, 2, 3 and so on.
    void commit(const QList<CanvasElement>& elements) { store->commit(elements, ++serial, fixture.actor); }

    // The source the store bound the element to.
    QString sourceOf(const CanvasElement& element)
    {
        // Looks at the stored element, since the binding is made by the store and not in the
        // caller's copy. Ask after the commit and before the element is deleted: for an id that is
        // gone, value() yields a default element.
        return MetadataRepository::source(store->storedElements().value(element.id)).id;
    }

    // An artifact file in the board's assets, as a processor writes it.
    MetadataArtifact artifact(const QByteArray& bytes, const QString& role)
    {
        const QString hash = sha256Hex(bytes);
        // Assets lie in folders named by the first two digits of their hash, so a hash starting
        // with 3f needs the folder 3f before its file can be written.
        QDir().mkpath(store->assetDirectory() + u'/' + hash.left(2));
        writeFileBytes(BoardPackage::assetPath(store->assetDirectory(), hash), bytes);
        return MetadataArtifact{hash, role, QStringLiteral("image/png"), bytes.size()};
    }

    void storeResult(const QString& source, const MetadataOutput& output, const QString& signature = QStringLiteral("sig"),
                     const QString& processor = QStringLiteral("link.fetch"))
    {
        store->database()->write([&](Database& db) { MetadataRepository::storeOutput(output, source, processor, signature, db); });
    }

    // An UPDATE that matches no row changes nothing and raises no error, so the source must
    // already have its link.fetch job from a commit.
    void setFetchState(const QString& source, const QString& state)
    {
        store->database()->write([&](Database& db) {
            db.execute(QStringLiteral("UPDATE metadata_jobs SET state=? WHERE source_id=? AND processor='link.fetch'"), {state, source});
        });
    }

    static MetadataOutput outputAt(double unixSeconds)
    {
        MetadataOutput output;
        // Kept in milliseconds, so a fraction of a second survives: 1700000000.25 becomes
        // 1700000000250.
        output.extractedAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds * 1000), Qt::UTC);
        return output;
    }
};

TEST_F(LinkPreviewReads, AStoredFetchResultBecomesThePreviewOfEveryLiveElementShowingIt)
{
    const CanvasElement first = linkElement(QStringLiteral("https://example.com/page"));
    const CanvasElement second = linkElement(QStringLiteral("https://example.com/page"), 400);
    const CanvasElement deleted = linkElement(QStringLiteral("https://example.com/page"), 800);
    commit({first, second, deleted});
    // The second commit drops the third element while the other two go on sharing its source.
    commit({first, second});

    MetadataOutput output = outputAt(1'700'000'000);
    // The author is there to lose: with a description present, that becomes the subtitle.
    output.fields = {field(QStringLiteral("title"), QStringLiteral("Page")), field(QStringLiteral("description"), QStringLiteral("About it")),
                     field(QStringLiteral("author"), QStringLiteral("Not used")), field(QStringLiteral("site"), QStringLiteral("Example")),
                     field(QStringLiteral("imageAlt"), QStringLiteral("A view"))};
    output.artifacts = {artifact("favicon bytes", QStringLiteral("favicon")), artifact("first preview", QStringLiteral("preview")),
                        artifact("second preview", QStringLiteral("preview"))};
    // Stored once, under the source of the first element. The second shows the same address and
    // must get its preview from this same result.
    storeResult(sourceOf(first), output, QStringLiteral("abc"));

    const QList<LinkPreviewItem> items = store->linkMetadataPreviews();
    ASSERT_EQ(items.size(), 2) << "both live elements, not the deleted one";
    // Collected as a set, so the order of the items does not matter.
    QSet<QUuid> ids;
    for (const LinkPreviewItem& item : items) {
        ids.insert(item.elementID);
        EXPECT_EQ(item.url, QUrl(QStringLiteral("https://example.com/page")));
        // The job's signature, a colon and the extraction time in seconds. A whole second keeps
        // its ".0".
        EXPECT_EQ(item.signature, QStringLiteral("abc:1700000000.0"));
        EXPECT_EQ(item.preview.title, QStringLiteral("Page"));
        EXPECT_EQ(item.preview.subtitle, QStringLiteral("About it"));
        EXPECT_EQ(item.preview.siteName, QStringLiteral("Example"));
        EXPECT_EQ(item.preview.faviconData, QByteArray("favicon bytes"));
        EXPECT_EQ(item.preview.imageData, QByteArray("first preview")) << "the first artifact of the role";
        EXPECT_EQ(item.preview.imageAlt, QStringLiteral("A view"));
    }
    EXPECT_EQ(ids, (QSet<QUuid>{first.id, second.id}));
    EXPECT_TRUE(store->failedMetadataLinks().isEmpty());
}

// The reads run after every metadata change of the board, so they may not
// step through a whole table: on a board of pictures they would read every
// element for a handful of links.
TEST_F(LinkPreviewReads, TheReadsLookUpLinksWithoutSteppingThroughTheBoard)
{
    QList<CanvasElement> elements = {linkElement(QStringLiteral("https://example.com/page"))};
    for (int i = 0; i < 20; ++i)
        elements.append(noteElement(QStringLiteral("note %1").arg(i), 400.0 + i * 300));
    commit(elements);
    storeResult(sourceOf(elements.first()), outputAt(1'700'000'000));

    // SQLite hands its callback one context pointer, so the list and the lock guarding it travel
    // together in this struct.
    struct Statements {
        std::mutex lock;
        QStringList sql;
    } statements;
    // Captures nothing, as only such a lambda converts to the plain function pointer SQLite takes.
    // sqlite3_sql returns the text with its placeholders unfilled, which can be explained later
    // without binding values.
    const auto trace = [](unsigned, void* context, void* statement, void*) -> int {
        auto* seen = static_cast<Statements*>(context);
        const std::lock_guard guard(seen->lock);
        seen->sql.append(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
        return 0;
    };
    store->database()->read([&](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, trace, &statements); });
    EXPECT_EQ(store->linkMetadataPreviews().size(), 1);
    EXPECT_TRUE(store->failedMetadataLinks().isEmpty());
    // Tracing must end before the plans are queried: those statements would otherwise be added to
    // the list while the loop below walks it, and the callback would keep a pointer to a local.
    store->database()->read([&](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });

    // With no statement recorded the loop would check nothing and the test would pass for no
    // reason.
    ASSERT_FALSE(statements.sql.isEmpty());
    // Matches a bare scan such as "SCAN elements". A step that names an index after the table, or
    // one that starts with SEARCH, does not match.
    static const QRegularExpression wholeTable(QStringLiteral("^SCAN \\w+$"));
    for (const QString& sql : std::as_const(statements.sql)) {
        const std::vector<SqlRow> plan =
            store->database()->read([&](Database& db) { return db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql); });
        for (const SqlRow& step : plan)
            EXPECT_FALSE(wholeTable.match(step.text(QStringLiteral("detail"))).hasMatch()) << qPrintable(sql) << " → " << qPrintable(step.text(QStringLiteral("detail")));
    }
}

TEST_F(LinkPreviewReads, MissingFieldsAndFilesFallBack)
{
    struct Case {
        const char* address;
        QList<MetadataField> fields;
        QString title;
        std::optional<QString> subtitle;
    };
    // Without a title the host stands in, and an address without a host, like mailto:someone, is
    // used whole. Without a description the author becomes the subtitle, and with neither there is
    // none.
    const Case cases[] = {
        {"https://example.org/a", {field(QStringLiteral("author"), QStringLiteral("Ann"))}, QStringLiteral("example.org"),
         QStringLiteral("Ann")},
        {"mailto:someone", {}, QStringLiteral("mailto:someone"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const CanvasElement link = linkElement(QString::fromLatin1(c.address));
        // Replaces the link of the case before, so each case expects exactly one item.
        commit({link});
        MetadataOutput output = outputAt(1'700'000'000.25);
        output.fields = std::vector<MetadataField>(c.fields.cbegin(), c.fields.cend());
        // Listed, but its file was never written.
        output.artifacts = {MetadataArtifact{QString(64, u'a'), QStringLiteral("favicon"), QStringLiteral("image/png"), 4}};
        storeResult(sourceOf(link), output);

        const QList<LinkPreviewItem> items = store->linkMetadataPreviews();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].signature, QStringLiteral("sig:1700000000.25"));
        EXPECT_EQ(items[0].preview.title, c.title);
        EXPECT_EQ(items[0].preview.siteName, c.title);
        EXPECT_EQ(items[0].preview.subtitle, c.subtitle);
        // A listed artifact whose file is missing costs only its own picture; the item itself is
        // still returned.
        EXPECT_FALSE(items[0].preview.faviconData);
        EXPECT_FALSE(items[0].preview.imageData);
        EXPECT_FALSE(items[0].preview.imageAlt);
    }
}

TEST_F(LinkPreviewReads, ANewerResultChangesTheSignature)
{
    const CanvasElement link = linkElement(QStringLiteral("https://example.com/"));
    commit({link});
    storeResult(sourceOf(link), outputAt(1'700'000'000));
    // On an empty list value(0) gives a default item, so the check that this signature is not
    // empty also shows that a preview was read.
    const QString before = store->linkMetadataPreviews().value(0).signature;
    storeResult(sourceOf(link), outputAt(1'700'000'060));
    const QString after = store->linkMetadataPreviews().value(0).signature;
    EXPECT_FALSE(before.isEmpty());
    EXPECT_NE(before, after) << "same job signature, later extraction";
}

TEST_F(LinkPreviewReads, OnlyAFailedOrRetryingFetchWithoutAResultIsAFailedLink)
{
    const CanvasElement failed = linkElement(QStringLiteral("https://failed.example/"));
    // An offline fetch is tried again later; its card must not spin meanwhile.
    const CanvasElement retrying = linkElement(QStringLiteral("https://offline.example/"), 1600);
    const CanvasElement queued = linkElement(QStringLiteral("https://queued.example/"), 2000);
    const CanvasElement failedWithResult = linkElement(QStringLiteral("https://kept.example/"), 400);
    const CanvasElement unavailable = linkElement(QStringLiteral("https://unavailable.example/"), 800);
    const CanvasElement deleted = linkElement(QStringLiteral("https://deleted.example/"), 1200);
    commit({failed, failedWithResult, unavailable, deleted, retrying, queued});
    // Taken while the element is still stored, because its job is set to failed after the
    // deletion.
    const QString deletedSource = sourceOf(deleted);
    commit({failed, failedWithResult, unavailable, retrying, queued});
    setFetchState(sourceOf(failed), QStringLiteral("failed"));
    setFetchState(sourceOf(retrying), QStringLiteral("retryWaiting"));
    setFetchState(sourceOf(queued), QStringLiteral("queued"));
    // This link is set to failed and then given a result, so it belongs among the previews and not
    // among the failed links.
    setFetchState(sourceOf(failedWithResult), QStringLiteral("failed"));
    storeResult(sourceOf(failedWithResult), outputAt(1'700'000'000));
    // Neither list may name this link: it has no result, and unavailable does not count as failed.
    // The same holds for the queued one.
    setFetchState(sourceOf(unavailable), QStringLiteral("unavailable"));
    setFetchState(deletedSource, QStringLiteral("failed"));

    QList<FailedLink> links = store->failedMetadataLinks();
    // Sorted by address so the comparison does not depend on the order of the read: failed.example
    // comes before offline.example.
    std::sort(links.begin(), links.end(), [](const FailedLink& a, const FailedLink& b) { return a.url.toString() < b.url.toString(); });
    EXPECT_EQ(links, (QList<FailedLink>{{failed.id, QUrl(QStringLiteral("https://failed.example/"))},
                                        {retrying.id, QUrl(QStringLiteral("https://offline.example/"))}}));
    const QList<LinkPreviewItem> previews = store->linkMetadataPreviews();
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].elementID, failedWithResult.id);
}

TEST_F(LinkPreviewReads, ARowThatDoesNotDecodeIsLeftOut)
{
    const CanvasElement good = linkElement(QStringLiteral("https://good.example/"));
    const CanvasElement corrupt = linkElement(QStringLiteral("https://corrupt.example/"), 400);
    commit({good, corrupt});
    storeResult(sourceOf(good), outputAt(1'700'000'000));
    storeResult(sourceOf(corrupt), outputAt(1'700'000'000));
    // The payload is spoiled after a normal store, so the row exists and is bound like the good
    // one, and only its decoding fails.
    store->database()->write([&](Database& db) {
        db.execute(QStringLiteral("UPDATE metadata_results SET payload=? WHERE source_id=?"), {QByteArray("{broken"), sourceOf(corrupt)});
    });

    const QList<LinkPreviewItem> items = store->linkMetadataPreviews();
    // The broken row is skipped without an exception, and the good link keeps its preview.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].elementID, good.id);
}

// Both reads must throw instead of returning empty lists, which a caller would take for a board
// without links.
TEST_F(LinkPreviewReads, ADiscardedStoreCannotRead)
{
    store->discardWorkingCopy();
    EXPECT_THROW(store->linkMetadataPreviews(), std::exception);
    EXPECT_THROW(store->failedMetadataLinks(), std::exception);
}

} // namespace
