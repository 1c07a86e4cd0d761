/*
 * Commits snapshots of a board to a store and then reads the store's tables, revision and history
 * back to see what was written. A commit hands over the full list of elements, so leaving one out
 * deletes it, and a serial that must grow from one commit to the next. Most tests share a fixture
 * class that opens a new store and counts the serials. They note the last sequence in the change
 * log, commit, and look at the rows logged after it. The tests of serials, receipts and history
 * bounds choose their own serials, because the fixture's counter would hide what they check.
 */
#include "store_test_support.h"

#include "document/persistence_error.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"

#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <future>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A logged change, reduced to what the tests compare. The payloads become null or not null, which
// tells a create (no inverse) and a delete (no payload) from an edit without depending on the
// encoding.
struct ChangeRow {
    QString kind;
    QString element;
    bool hasPayload;
    bool hasInverse;
};

// The comparison is strict, so passing the result of lastSequence() taken before a commit yields
// just the rows that commit wrote. Passing 0 yields the whole log. The rows come oldest first.
QList<ChangeRow> changesAfter(BoardStore& store, qint64 sequence)
{
    return store.database()->read([&](Database& db) {
        QList<ChangeRow> rows;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT kind, element_id, payload, inverse_payload FROM changes WHERE sequence > ? ORDER BY sequence"), {sequence}))
            rows.append({row.text(QStringLiteral("kind")), row.text(QStringLiteral("element_id")), !row.isNull(QStringLiteral("payload")),
                         !row.isNull(QStringLiteral("inverse_payload"))});
        return rows;
    });
}

// The coalesce turns the NULL that max() gives on an empty log into 0, which changesAfter() then
// accepts as "from the start".
qint64 lastSequence(BoardStore& store)
{
    return store.database()->read([](Database& db) { return db.scalar(QStringLiteral("SELECT coalesce(max(sequence), 0) FROM changes")).toLongLong(); });
}

// The statement must yield one number in its first column. A result that doesn't convert reads as
// 0, so a test expecting 0 depends on the query being right.
qint64 count(BoardStore& store, const QString& sql)
{
    return store.database()->read([&](Database& db) { return db.scalar(sql).toLongLong(); });
}

} // namespace

class BoardStoreCommit : public ::testing::Test {
protected:
    // The order of these members matters: the store's initializer calls the fixture, so the
    // fixture must be constructed first. It is also destroyed last, after this reference to the
    // store is gone.
    StoreFixture fixture;
    std::shared_ptr<BoardStore> store = fixture.open();
    qint64 serial = 0;

    // The serial goes up before the store is called, so a refused commit uses up its number too
    // and the next attempt is never mistaken for a stale one.
    void commit(const QList<CanvasElement>& elements) { store->commit(elements, ++serial, fixture.actor); }
};

TEST_F(BoardStoreCommit, NewImageWritesAssetRowFileChangeAndRevision)
{
    const CanvasElement image = imageElement(qRgb(1, 2, 3));
    commit({image});
    EXPECT_EQ(store->workingRevision(), 1);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM assets")), 1);
    const QString hash = store->database()->read([](Database& db) { return db.scalar(QStringLiteral("SELECT hash FROM assets")).toString(); });
    // The file lies in a folder named after the first two characters of its hash: a hash starting
    // "ab12" is found under "ab/". The row count checked above makes the single hash read here
    // unambiguous.
    EXPECT_TRUE(QFileInfo::exists(store->assetDirectory() + u'/' + hash.left(2) + u'/' + hash));
    const auto rows = changesAfter(*store, 0);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, QStringLiteral("create"));
    EXPECT_EQ(rows[0].element, uuidText(image.id));
    EXPECT_FALSE(rows[0].hasInverse);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM metadata_jobs")), 3) << "image.properties, image.palette, image.ocr";
    // The history is keyed by revision, so the first commit's ids are found under 1.
    EXPECT_EQ(store->referenceChangeHistory().value(1), QSet<QUuid>{image.id});
}

TEST_F(BoardStoreCommit, ChangeKindsFollowWhatChanged)
{
    CanvasElement image = imageElement(qRgb(9, 9, 9));
    CanvasElement note = noteElement(QStringLiteral("first"), 400, 0, 1);
    commit({image, note});
    // Taken after the creating commit, so the jobs queued for the new image and note don't count
    // towards what the edits below add.
    const qint64 jobs = count(*store, QStringLiteral("SELECT count(*) FROM metadata_jobs"));

    struct Step {
        const char* name;
        std::function<void()> edit;
        const char* kind;
    };
    // The steps build on one another: the lambdas change the same two elements and nothing is
    // reset, so each snapshot differs from the last by one step. When position and stacking change
    // together, the kind is "geometry", not "order".
    const Step steps[] = {
        {"move image", [&] { image.position += QPointF(5, 0); }, "geometry"},
        {"restack", [&] { image.zIndex = 7; }, "order"},
        {"move and restack", [&] { image.position += QPointF(1, 1); image.zIndex = 8; }, "geometry"},
        {"label", [&] { image.labels = {QStringLiteral("red")}; }, "update"},
        {"note text", [&] { note.kind = CanvasElementKind::note(QStringLiteral("second")); }, "content"},
    };
    for (const Step& step : steps) {
        const qint64 before = lastSequence(*store);
        step.edit();
        commit({image, note});
        const auto rows = changesAfter(*store, before);
        // The snapshot holds both elements, yet one row is expected: the untouched element must
        // not be logged.
        ASSERT_EQ(rows.size(), 1) << step.name;
        EXPECT_EQ(rows[0].kind, QString::fromLatin1(step.kind)) << step.name;
        EXPECT_TRUE(rows[0].hasInverse) << step.name;
    }
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM assets")), 1) << "moving an image prepares no asset";
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM metadata_jobs")), jobs + 1) << "only the note's new text is bound";
    // One revision for the creating commit and one for each of the five steps.
    EXPECT_EQ(store->workingRevision(), 6);
}

TEST_F(BoardStoreCommit, RemovalMarksDeletedLogsInverseAndComesBackAsCreate)
{
    CanvasElement note = noteElement(QStringLiteral("bye"));
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = QStringLiteral("remember");
    note.annotations = {annotation};
    commit({note});
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM annotation_search")), 1);

    qint64 before = lastSequence(*store);
    // An empty snapshot is how the note gets removed. Its row stays in the table with a deletion
    // time, while its annotation leaves the search table at once.
    commit({});
    auto rows = changesAfter(*store, before);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, QStringLiteral("delete"));
    EXPECT_FALSE(rows[0].hasPayload);
    EXPECT_TRUE(rows[0].hasInverse);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM elements WHERE deleted_at IS NOT NULL")), 1);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM annotation_search")), 0);

    before = lastSequence(*store);
    // The same id returns after its deletion. It is logged as a create although a row for it still
    // exists, and that row counts as live again.
    commit({note});
    rows = changesAfter(*store, before);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].kind, QStringLiteral("create"));
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM elements WHERE deleted_at IS NULL")), 1);
}

TEST_F(BoardStoreCommit, StaleSerialsAndUnchangedSnapshotsWriteNothing)
{
    const CanvasElement note = noteElement(QStringLiteral("a"));
    store->commit({note}, 7, fixture.actor);
    EXPECT_EQ(store->workingRevision(), 1);
    // Both calls carry an empty list, which would delete the note if it were applied. Serial 5 is
    // below the last one taken and 7 equals it, so the note must survive.
    store->commit({}, 5, fixture.actor);
    store->commit({}, 7, fixture.actor);
    EXPECT_EQ(store->workingRevision(), 1) << "serials at or below the last one are ignored";
    EXPECT_EQ(store->loadElements().size(), 1);
    store->commit({note}, 8, fixture.actor);
    EXPECT_EQ(store->workingRevision(), 1) << "an unchanged snapshot writes nothing";
}

TEST_F(BoardStoreCommit, AReceiptAloneBumpsTheRevision)
{
    store->commit({}, 1, fixture.actor, BoardStore::Receipt{QStringLiteral("T1"), QByteArray("{}")});
    EXPECT_EQ(store->workingRevision(), 1);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM transfer_receipts")), 1);
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM changes")), 0);
    // The second receipt has the same key with another body, and the table must still hold one
    // row.
    store->commit({}, 2, fixture.actor, BoardStore::Receipt{QStringLiteral("T1"), QByteArray("{\"v\":2}")});
    EXPECT_EQ(count(*store, QStringLiteral("SELECT count(*) FROM transfer_receipts")), 1);
    EXPECT_TRUE(store->hasPendingSave());
}

// One way to spoil an element that was valid and committed a moment before, so the refusal can
// come only from that change. The name becomes part of the test's name and must be unique and made
// of letters, digits or underscores.
struct RefusedCase {
    const char* name;
    std::function<void(CanvasElement&)> damage;
};

class BoardStoreRefusedCommit : public BoardStoreCommit, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BoardStoreRefusedCommit, RefusesWithInvalidElementAndWritesNothing)
{
    CanvasElement image = imageElement(qRgb(4, 5, 6));
    commit({image});
    GetParam().damage(image);
    // Written out instead of using EXPECT_THROW, which would check the exception's type but not
    // which case it carries. FAIL() returns from the test, so a commit that goes through ends it
    // here.
    try {
        commit({image});
        FAIL() << "the commit must be refused";
    } catch (const PersistenceError& error) {
        EXPECT_EQ(error.which(), PersistenceError::Case::InvalidElement);
    }
    EXPECT_EQ(store->workingRevision(), 1);
    // The board still saves and reopens with its last good state.
    store->saveNow();
    EXPECT_NO_THROW(BoardStore::validatePackage(fixture.packagePath, true));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardStoreRefusedCommit,
    ::testing::Values(
        // The first ones reuse the stored form (same kind): the bounds must
        // be checked there too.
        RefusedCase{"MovedOutOfBounds", [](CanvasElement& e) { e.position = QPointF(2e9, 0); }},
        RefusedCase{"ZeroWidth", [](CanvasElement& e) { e.size = QSizeF(0, 10); }},
        RefusedCase{"InfiniteRotation", [](CanvasElement& e) { e.rotation = std::numeric_limits<double>::infinity(); }},
        RefusedCase{"CaptureOrdinal", [](CanvasElement& e) { e.capture = InboxCapture{QDateTime::currentDateTimeUtc(), QUuid::createUuid(), 64}; }},
        RefusedCase{"BlankAnnotation",
                    [](CanvasElement& e) {
                        // The annotation has a proper id, so the body is its one fault: it isn't
                        // empty, but holds nothing except whitespace.
                        ElementAnnotation a;
                        a.id = QUuid::createUuid();
                        a.body = QStringLiteral("  \n");
                        e.annotations = {a};
                    }},
        RefusedCase{"TooManyAnnotations",
                    [](CanvasElement& e) {
                        for (int i = 0; i < 257; ++i) {
                            ElementAnnotation a;
                            // Separate ids and a short, non-blank body keep the other annotation
                            // rules satisfied, leaving the number of annotations as the reason for
                            // the refusal.
                            a.id = QUuid::createUuid();
                            a.body = QStringLiteral("n");
                            e.annotations.append(a);
                        }
                    }},
        RefusedCase{"OversizedBody",
                    [](CanvasElement& e) {
                        ElementAnnotation a;
                        a.id = QUuid::createUuid();
                        // One more than 8192, a length the annotation check tests accept. The
                        // letter takes one byte in UTF-8, so characters and bytes agree.
                        a.body = QString(8193, u'x');
                        e.annotations = {a};
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(BoardStoreCommit, AnnotationIDsMustBeUniqueAcrossTheBoard)
{
    ElementAnnotation shared;
    shared.id = QUuid::createUuid();
    shared.body = QStringLiteral("twice");
    CanvasElement a = noteElement(QStringLiteral("a"));
    CanvasElement b = noteElement(QStringLiteral("b"), 300);
    a.annotations = {shared};
    b.annotations = {shared};
    // Each note would be valid alone; the clash shows only when the annotations of both are looked
    // at together. This is the first commit, so revision 0 means neither note was written.
    EXPECT_THROW(commit({a, b}), PersistenceError);
    EXPECT_EQ(store->workingRevision(), 0);
}

// The history that lets the search index read only changed references is
// bounded by revisions and by the element ids it holds in all; within both
// it keeps every revision, so a background analysis that publishes many
// results while the index refreshes once still leaves a delta to read.
TEST(BoardStoreChangeHistory, KeepsRevisionsWithinBothBounds)
{
    struct Case {
        const char* name;
        qint64 revisions;
        qsizetype elements;
        int notesPerCommit;
        int commits;
        qint64 firstKept;
    };
    // With the revisions bound, the oldest kept is 100 - 40 = 60, so 41 entries remain, not 40.
    // With the elements bound, revisions 14 to 20 hold 7 * 4 = 28 ids, and an eighth entry would
    // make 32. The last case holds 50 * 2 = 100 ids, below both bounds, so nothing is dropped.
    const Case cases[] = {
        {"revisions bound", 40, 1000, 1, 100, 60},
        {"elements bound", 1000, 30, 4, 20, 14}, // seven entries of four ids fit in thirty
        {"both generous", 1000, 1000, 2, 50, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StoreFixture fixture;
        BoardStore::Options options;
        options.clock = fixture.clock;
        options.changeHistoryRevisions = test.revisions;
        options.changeHistoryElements = test.elements;
        const std::shared_ptr<BoardStore> store = BoardStore::open(fixture.packagePath, options);
        QList<CanvasElement> notes;
        for (int i = 0; i < test.notesPerCommit; ++i)
            notes.append(noteElement(QStringLiteral("n%1").arg(i), i * 300.0));
        for (int commit = 1; commit <= test.commits; ++commit) {
            // Each commit gives the notes a new y, so none is an unchanged snapshot that would
            // write nothing. That keeps the revision equal to the loop counter, which also serves
            // as the serial, and puts the ids of all notes into each entry.
            for (CanvasElement& note : notes)
                note.position.setY(commit);
            store->commit(notes, commit, fixture.actor);
        }
        const auto history = store->referenceChangeHistory();
        // First key, last key and size together show that the kept revisions have no gaps: 60 to
        // 100 must be 41 entries.
        EXPECT_EQ(history.firstKey(), test.firstKept);
        EXPECT_EQ(history.lastKey(), test.commits);
        EXPECT_EQ(history.size(), test.commits - test.firstKept + 1);
        EXPECT_EQ(history.value(test.commits).size(), test.notesPerCommit);
    }
}

TEST_F(BoardStoreCommit, LoadElementsOrdersByStackingThenID)
{
    CanvasElement a = noteElement(QStringLiteral("a"), 0, 0, 2);
    CanvasElement b = noteElement(QStringLiteral("b"), 300, 0, 1);
    CanvasElement c = noteElement(QStringLiteral("c"), 600, 0, 2);
    commit({a, b, c});
    const auto loaded = store->loadElements();
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0].id, b.id);
    // The other two share a z-index of 2, so the text of their ids decides. The test compares the
    // two loaded ids instead of expecting one of the notes at a fixed place.
    EXPECT_EQ(uuidText(loaded[1].id) < uuidText(loaded[2].id), true);
}

// The revision read without waiting answers only while neither the store
// nor anyone reading its file (a search index) is at work.
TEST_F(BoardStoreCommit, TheRevisionReadWithoutWaitingAnswersOnlyWhenAllIsIdle)
{
    commit({imageElement(qRgb(4, 5, 6))});
    // A finished block hands its turn back a moment later: asked until the
    // store is idle, it answers.
    const auto onceIdle = [&] {
        // The number of attempts is bounded, so a store that never becomes idle gives an empty
        // result and a failed expectation instead of a hang.
        std::optional<qint64> revision;
        for (int attempt = 0; attempt < 1000000 && !revision; ++attempt) {
            revision = store->workingRevisionIfIdle();
            if (!revision)
                QThread::yieldCurrentThread();
        }
        return revision;
    };
    EXPECT_EQ(onceIdle(), std::optional<qint64>(1));
    // Each case starts work that blocks until it is released and returns the future of that work.
    // The blocks capture the shared future by value, because the one passed in is a temporary that
    // is gone once occupy() returns.
    const struct {
        const char* name;
        std::function<QFuture<void>(const std::shared_future<void>&)> occupy;
    } cases[] = {
        {"the store at work", [&](const std::shared_future<void>& released) {
             return store->run([released](BoardStore&) { released.wait(); });
         }},
        {"a reader of its file", [&](const std::shared_future<void>& released) {
             return store->database()->asyncRead([released](Database&) { released.wait(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        QFuture<void> busy = c.occupy(release.get_future().share());
        // Nothing waits for the block to start, so the store must count as busy from the moment
        // the work is handed over.
        EXPECT_EQ(store->workingRevisionIfIdle(), std::nullopt);
        // The release has to come before the wait: the block ends only once the promise is
        // fulfilled, so the other order would deadlock.
        release.set_value();
        busy.waitForFinished();
        EXPECT_EQ(onceIdle(), std::optional<qint64>(1));
    }
}
