/*
 * Follows metadata jobs through MetadataQueue: claimed or read ahead, leased for 120 seconds, then
 * published, failed or changed by an action of the user. The tests put elements on a board, which
 * gives their sources jobs, and then move the jobs on by queue calls or by setting columns
 * directly. Time is a plain argument throughout, so leases expire and retries fall due without
 * waiting. A claim must keep its token and signature until it is published, and the board's
 * revision shows whether a call changed anything.
 */
#include "metadata/metadata_processors.h"
#include "metadata/metadata_queue.h"
#include "colour/output/extraction_cancelled.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "metadata_test_support.h"

#include <QDir>
#include <QScopeGuard>

#include <sqlite3.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

constexpr double kNow = 1'700'000'000;

// Each helper runs one queue call in a write of its own, so its effects are stored before the next
// call looks. The time defaults to kNow, and a test passes a later one to let a lease or a delay
// run out.
class MetadataQueueTest : public BoardDatabaseFixture {
protected:
    std::optional<MetadataClaim> claim(double now = kNow)
    {
        return queue->write([&](Database& db) { return MetadataQueue::claimMetadata(db, now); });
    }
    bool publish(const MetadataOutput& output, const MetadataClaim& c, double now = kNow)
    {
        return queue->write([&](Database& db) { return MetadataQueue::publishMetadata(output, c, folder.path(), db, now); });
    }
    bool fail(std::exception_ptr error, const MetadataClaim& c, double now = kNow)
    {
        // Fixes the random part of the retry delay at one second, so that due times can be
        // compared exactly.
        return queue->write([&](Database& db) { return MetadataQueue::failMetadata(error, c, db, now, [] { return 1.0; }); });
    }
    qint64 revision() { return scalar(QStringLiteral("SELECT revision FROM board")).toLongLong(); }
    // The source is named after the image's content, so two elements with the same pixels share
    // one source and its jobs.
    QString imageSource() { return QStringLiteral("image:") + sha256Hex("pixels"); }
};

} // namespace

TEST_F(MetadataQueueTest, ClaimOrderAndLeasing)
{
    put(imageElement(sha256Hex("pixels")));
    put(storedNoteElement(QStringLiteral("note")));
    // The class (".properties", then the page fetch, then the rest), then the
    // processor id, then the source id; fewer attempts first of all.
    const QStringList expected = {QStringLiteral("image.properties"), QStringLiteral("image.ocr"), QStringLiteral("image.palette"),
                                  QStringLiteral("note.text")};
    // Ends because a claimed job is running and is not offered again while its lease lasts; the
    // time does not move in this loop.
    QStringList order;
    while (const std::optional<MetadataClaim> next = claim())
        order.append(next->descriptor.id);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='running' AND attempts=1 AND lease_until=?"),
                     {kNow + 120})
                  .toInt(),
              4);

    // An expired lease is requeued with its attempts kept and can be claimed
    // by the same claim; a job on its second attempt comes after first ones.
    exec(QStringLiteral("UPDATE metadata_jobs SET state='queued',attempts=0,lease_token=NULL WHERE processor='note.text'"));
    // At kNow + 121 those leases are over, so all four jobs compete. The note comes first with 0
    // attempts against 1, though its processor id sorts last; image.properties follows, and
    // claiming it raises its attempts from 1 to 2.
    const std::optional<MetadataClaim> first = claim(kNow + 121);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->descriptor.id, QStringLiteral("note.text"));
    const std::optional<MetadataClaim> second = claim(kNow + 121);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->descriptor.id, QStringLiteral("image.properties"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs WHERE processor='image.properties'")).toInt(), 2);
}

// A claim reads the few rows it walks, however long the queue behind them:
// the work of one claim (SQLite's virtual machine steps) stays the same
// when the queue grows a hundredfold.
TEST_F(MetadataQueueTest, AClaimCostsTheSameHoweverLongTheQueue)
{
    // Each note has a different text and so a source and a job of its own. All are added in one
    // write, which keeps the two thousand quick.
    const auto addNotes = [&](int first, int count) {
        queue->write([&](Database& db) {
            for (int i = first; i < first + count; ++i) {
                const StoredElement record = storedNoteElement(QStringLiteral("note %1").arg(i));
                db.execute(QStringLiteral("INSERT INTO elements VALUES (?, ?, NULL)"), {uuidText(record.id), record.encoded()});
                MetadataRepository::bind(record, db);
            }
        });
    };
    const auto stepsOfOneClaim = [&] {
        return queue->write([&](Database& db) {
            qint64 steps = 0;
            // SQLite calls the handler about once in ten virtual machine steps, so steps holds
            // tens of steps. Returning 0 lets the statement go on; another value would interrupt
            // it.
            sqlite3_progress_handler(db.handle(), 10, [](void* count) { ++*static_cast<qint64*>(count); return 0; }, &steps);
            // The handler holds a pointer to a local variable, so it has to be removed before this
            // function is left, also when the claim throws. The guard is declared after steps and
            // therefore runs before steps goes away.
            const auto unhook = qScopeGuard([&] { sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr); });
            EXPECT_TRUE(MetadataQueue::claimMetadata(db, kNow));
            return steps;
        });
    };
    addNotes(0, 20);
    const qint64 few = stepsOfOneClaim();
    addNotes(20, 2000);
    const qint64 many = stepsOfOneClaim();
    // Allows twice the work plus a little for noise. A claim that walked the whole queue would
    // need about a hundred times as much and fail clearly.
    EXPECT_LT(many, 2 * few + 10) << few << " steps with 20 jobs waiting, " << many << " with 2,000";
}

TEST_F(MetadataQueueTest, UnregisteredProcessorsWaitAndDeletedElementsAreNotClaimed)
{
    const StoredElement note = storedNoteElement(QStringLiteral("gone"));
    // The second argument marks the element as deleted.
    put(note, true);
    // A source with neither a job nor an element must not trip the claim.
    exec(QStringLiteral("INSERT INTO metadata_sources VALUES('x:1','note','{\"id\":\"x:1\",\"kind\":\"note\",\"generation\":0}')"));
    EXPECT_FALSE(claim());
    put(storedNoteElement(QStringLiteral("live")));
    // Copies a job under a processor id that nobody registered. By processor id it sorts ahead of
    // note.text, so a claim that gave up at the first job it cannot run would miss the live note.
    exec(QStringLiteral("INSERT INTO metadata_jobs(source_id,processor,signature,configuration,state) SELECT source_id,'aaa.unknown','s','default','queued' FROM metadata_jobs LIMIT 1"));
    const std::optional<MetadataClaim> next = claim();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->descriptor.id, QStringLiteral("note.text"));
    EXPECT_FALSE(claim());
    // The unknown job is passed over, not failed, and so can still run once its processor is
    // registered.
    EXPECT_EQ(scalar(QStringLiteral("SELECT state FROM metadata_jobs WHERE processor='aaa.unknown'")).toString(), QStringLiteral("queued"));
}

TEST_F(MetadataQueueTest, DependantsWaitForThePageFetch)
{
    put(linkElement(QStringLiteral("https://example.com/")));
    const QString source = QStringLiteral("link:") + sha256Hex("https://example.com/");
    const std::optional<MetadataClaim> fetch = claim();
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->descriptor.id, QStringLiteral("link.fetch"));
    EXPECT_FALSE(claim()) << "dependants wait while the fetch runs";

    // Succeeded but with a result of an older signature: still waiting.
    MetadataOutput page;
    page.fields = {MetadataField{QStringLiteral("title"), QStringLiteral("Title"), QStringLiteral("Example"), {}, false}};
    // The fetch is now done, but its dependants are released by the stored result and not by the
    // job's state alone, as the next steps show.
    ASSERT_TRUE(publish(page, *fetch));
    exec(QStringLiteral("UPDATE metadata_results SET signature='older'"));
    EXPECT_FALSE(claim());
    // Gives the result the job's signature again, which makes it current and lets the dependants
    // go.
    exec(QStringLiteral("UPDATE metadata_results SET signature=(SELECT signature FROM metadata_jobs WHERE processor='link.fetch')"));
    const std::optional<MetadataClaim> general = claim();
    ASSERT_TRUE(general);
    EXPECT_EQ(general->descriptor.id, QStringLiteral("link.general"));
    // The claim brings the page's output along, so the dependant can work from it without reading
    // the database itself.
    ASSERT_TRUE(general->dependency);
    EXPECT_EQ(general->dependency->fields.front().value, QStringLiteral("Example"));

    // A failed fetch makes every waiting dependant unavailable.
    exec(QStringLiteral("UPDATE metadata_jobs SET state='failed' WHERE processor='link.fetch'"));
    // This claim returns nothing but still writes: it turns the waiting dependants unavailable and
    // gives them their error text. link.general was claimed before and is already running, so it
    // is not in the list below.
    EXPECT_FALSE(claim());
    for (const char* processor : {"link.text", "link.palette", "link.typography"}) {
        EXPECT_EQ(jobState(source, QString::fromLatin1(processor)), QStringLiteral("unavailable"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT error FROM metadata_jobs WHERE processor=?"), {QString::fromLatin1(processor)}).toString(),
                  QStringLiteral("Required page extraction is unavailable"));
    }
}

TEST_F(MetadataQueueTest, PublishChecksLeaseAndArtifacts)
{
    put(storedNoteElement(QStringLiteral("note")));
    const std::optional<MetadataClaim> c = claim();
    ASSERT_TRUE(c);
    // Taken after the claim, so that the comparisons below see only what publishing does.
    const qint64 before = revision();
    MetadataOutput output;

    struct Case {
        const char* name;
        std::function<MetadataClaim(MetadataClaim)> change;
    };
    const Case lost[] = {
        {"another token", [](MetadataClaim x) { x.token = QStringLiteral("other"); return x; }},
        {"another signature", [](MetadataClaim x) { x.signature = QStringLiteral("other"); return x; }},
    };
    // Each change is made to a copy of the claim, so a refusal is due to that one difference and c
    // stays good for later use. A lost lease gives false, while bad artifacts throw.
    for (const Case& lease : lost)
        EXPECT_FALSE(publish(output, lease.change(*c))) << lease.name;
    // The lease was taken at kNow and ends at kNow + 120.
    EXPECT_FALSE(publish(output, *c, kNow + 121)) << "an expired lease";

    // Artifacts must exist with their size and digest.
    MetadataInput input;
    input.assetDirectory = folder.path();
    // Writes a real file of ten bytes, so the two bad artifacts below differ from it in one
    // respect each: the size by one, or a hash with no file behind it.
    const MetadataArtifact artifact = input.writeArtifact("page bytes", QStringLiteral("html"), QStringLiteral("text/html"));
    MetadataOutput withArtifact;
    withArtifact.artifacts = {artifact};
    MetadataArtifact wrongSize = artifact;
    wrongSize.bytes += 1;
    MetadataArtifact missing = artifact;
    missing.hash = sha256Hex("nothing");
    for (const MetadataArtifact& bad : {wrongSize, missing}) {
        MetadataOutput invalid;
        invalid.artifacts = {bad};
        EXPECT_THROW(publish(invalid, *c), MetadataError);
    }
    // Opening for writing empties the file, and the new content again has ten bytes. The size
    // check alone would accept it, so only reading the file and hashing it can tell.
    QFile tampered(folder.path() + u'/' + artifact.hash.left(2) + u'/' + artifact.hash);
    ASSERT_TRUE(tampered.open(QIODevice::WriteOnly));
    tampered.write("page bytez");
    tampered.close();
    EXPECT_THROW(publish(withArtifact, *c), MetadataError) << "same size, other digest";
    // None of the refused publishes may have touched the board. They also left the lease in place,
    // since the same claim is accepted next.
    EXPECT_EQ(revision(), before);

    MetadataOutput unavailable;
    unavailable.unavailable = QStringLiteral("Nothing to read");
    // An output that says why there is nothing counts as a successful publish. The job ends as
    // unavailable instead of succeeded and takes the reason as its error.
    EXPECT_TRUE(publish(unavailable, *c));
    EXPECT_EQ(jobState(c->source.id, QStringLiteral("note.text")), QStringLiteral("unavailable"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT error FROM metadata_jobs")).toString(), QStringLiteral("Nothing to read"));
    EXPECT_EQ(revision(), before + 1);
    EXPECT_FALSE(publish(output, *c)) << "the lease ended with the publish";
}

TEST_F(MetadataQueueTest, PublishingAfterTheElementWasDeletedStoresNothing)
{
    const StoredElement note = storedNoteElement(QStringLiteral("note"));
    put(note);
    const std::optional<MetadataClaim> c = claim();
    // Deletes the element while its job is running. Token, signature and time of the claim still
    // match, so it is the missing live element that refuses the publish.
    put(note, true);
    EXPECT_FALSE(publish(MetadataOutput{}, *c));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_results")).toInt(), 0);
}

TEST_F(MetadataQueueTest, FailuresRetryWithBackOff)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        qint64 attempts;
        MetadataJobState state;
        // The waiting part doubles with each attempt: 10, 20, 40 and 80 seconds, plus the jitter
        // of 1, so the third attempt gives 41. A delay is worked out for final states too, though
        // no retry follows.
        double delay; // with a jitter of 1 s
    };
    // A 503, a transport failure and a passed deadline are worth another try, while a 404 and
    // unreadable content are not. The fourth attempt is the last whatever the error. A server's
    // own retry time replaces the doubling but is held to an hour: 7200 becomes 3600, and so does
    // a value that is not a number.
    const Case cases[] = {
        {"503, first attempt", std::make_exception_ptr(MetadataError::http(503)), 1, MetadataJobState::RetryWaiting, 11},
        {"503, second attempt", std::make_exception_ptr(MetadataError::http(503)), 2, MetadataJobState::RetryWaiting, 21},
        {"503, third attempt", std::make_exception_ptr(MetadataError::http(503)), 3, MetadataJobState::RetryWaiting, 41},
        {"503, fourth attempt is final", std::make_exception_ptr(MetadataError::http(503)), 4, MetadataJobState::Failed, 81},
        {"404 fails at once", std::make_exception_ptr(MetadataError::http(404)), 1, MetadataJobState::Failed, 11},
        {"429 retry-after clamped", std::make_exception_ptr(MetadataError::retryAfter(429, 7200)), 1, MetadataJobState::RetryWaiting, 3600},
        {"retry-after not a number", std::make_exception_ptr(MetadataError::retryAfter(503, NAN)), 1, MetadataJobState::RetryWaiting, 3600},
        {"transport failure", std::make_exception_ptr(MetadataTransportError("reset")), 1, MetadataJobState::RetryWaiting, 11},
        {"deadline passed", std::make_exception_ptr(ExtractionTimedOut()), 1, MetadataJobState::RetryWaiting, 11},
        {"unreadable content", std::make_exception_ptr(MetadataError::unsupported()), 1, MetadataJobState::Failed, 11},
        {"cancelled", std::make_exception_ptr(ExtractionCancelled()), 1, MetadataJobState::Cancelled, 11},
    };
    for (const Case& c : cases) {
        const MetadataQueue::Outcome outcome = MetadataQueue::outcomeOf(c.error, c.attempts, [] { return 1.0; });
        EXPECT_EQ(outcome.state, c.state) << c.name;
        EXPECT_DOUBLE_EQ(outcome.delay, c.delay) << c.name;
    }
    // The jitter function may be left empty, as here, where only the text matters.
    EXPECT_EQ(MetadataQueue::outcomeOf(std::make_exception_ptr(MetadataError::http(404)), 1, {}).error,
              QStringLiteral("The server returned HTTP 404."));
    // The text is cut to 512 characters before it is stored with the job, so a long message from a
    // library cannot fill the column.
    EXPECT_EQ(MetadataQueue::outcomeOf(std::make_exception_ptr(std::runtime_error(std::string(600, 'x'))), 1, {}).error.size(), 512);

    put(storedNoteElement(QStringLiteral("note")));
    const std::optional<MetadataClaim> c = claim();
    EXPECT_TRUE(fail(std::make_exception_ptr(MetadataError::http(503)), *c));
    EXPECT_EQ(jobState(c->source.id, QStringLiteral("note.text")), QStringLiteral("retryWaiting"));
    // The same 503 on a first attempt as in the table, now stored: 10 seconds and the jitter of 1
    // after kNow.
    EXPECT_DOUBLE_EQ(scalar(QStringLiteral("SELECT due_at FROM metadata_jobs")).toDouble(), kNow + 11);
    EXPECT_FALSE(claim(kNow + 10)) << "not due yet";
    // A job may be claimed in the very second it falls due.
    EXPECT_TRUE(claim(kNow + 11));
}

TEST_F(MetadataQueueTest, AnExpiredLeaseOnItsFourthAttemptFails)
{
    put(storedNoteElement(QStringLiteral("note")));
    // A processor that takes the whole process down never reports; its lease
    // simply expires, again and again.
    double now = kNow;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_TRUE(claim(now)) << attempt;
        // One second past the lease of 120. The next claim thus finds the lease over, requeues the
        // job with its attempts kept and takes it again.
        now += 121;
    }
    // With four attempts used up, this fifth claim does not requeue the job. It fails it instead,
    // so a processor that keeps ending the process cannot be tried forever.
    EXPECT_FALSE(claim(now));
    const QString source = QStringLiteral("note:") + sha256Hex("note");
    EXPECT_EQ(jobState(source, QStringLiteral("note.text")), QStringLiteral("failed"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT error FROM metadata_jobs")).toString(), MetadataQueue::interruptedTooOftenMessage);
}

TEST_F(MetadataQueueTest, ActionsTable)
{
    const StoredElement image = imageElement(sha256Hex("pixels"));
    // The same pixels as image, so both elements stand on one source. An action on the two must
    // treat it once.
    const StoredElement twin = imageElement(sha256Hex("pixels"));
    put(image);
    put(twin);
    const QString source = imageSource();
    // Gives a job two attempts and an error besides its state, so that a test can see whether an
    // action clears them.
    const auto set = [&](const char* processor, const char* state) {
        exec(QStringLiteral("UPDATE metadata_jobs SET state=?,attempts=2,error='e' WHERE processor=?"),
             {QString::fromLatin1(state), QString::fromLatin1(processor)});
    };
    // Acts on both elements at once. Without a processor the action covers the jobs of all
    // processors of the source.
    const auto act = [&](const QString& action, std::optional<QString> processor = {}, std::optional<QString> configuration = {}) {
        return queue->write([&](Database& db) { return MetadataQueue::action({image.id, twin.id}, processor, action, configuration, db, kNow); });
    };
    struct Case {
        const char* name;
        const char* startState;
        QString action;
        std::optional<QString> processor;
        const char* endState;
    };
    // The difference between the first and fourth rows is the rule to keep: a retry spares work
    // that succeeded, a resume runs it again. Likewise a cancel leaves finished work alone.
    const Case cases[] = {
        {"retry leaves a success", "succeeded", QStringLiteral("retry"), std::nullopt, "succeeded"},
        {"retry requeues a failure", "failed", QStringLiteral("retry"), std::nullopt, "queued"},
        {"retry requeues an unavailable job", "unavailable", QStringLiteral("retry"), std::nullopt, "queued"},
        {"resume requeues even a success", "succeeded", QStringLiteral("resume"), QStringLiteral("image.ocr"), "queued"},
        {"cancel stops a waiting retry", "retryWaiting", QStringLiteral("cancel"), std::nullopt, "cancelled"},
        {"cancel leaves a success", "succeeded", QStringLiteral("cancel"), std::nullopt, "succeeded"},
    };
    for (const Case& c : cases) {
        set("image.ocr", c.startState);
        const qint64 before = revision();
        // The sources found are returned, not the jobs changed: the set holds the source even
        // where the success is left as it was. The revision rises by one per action, not once per
        // element.
        EXPECT_EQ(act(c.action, c.processor), QSet<QString>{source}) << c.name;
        EXPECT_EQ(jobState(source, QStringLiteral("image.ocr")), QString::fromLatin1(c.endState)) << c.name;
        EXPECT_EQ(revision(), before + 1) << c.name;
    }
    set("image.ocr", "failed");
    act(QStringLiteral("retry"));
    // A retry starts the job anew, so it gets its full number of attempts and does not show the
    // old error.
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs WHERE processor='image.ocr'")).toInt(), 0);
    EXPECT_TRUE(scalar(QStringLiteral("SELECT error FROM metadata_jobs WHERE processor='image.ocr'")).isNull());

    // Refresh raises the shared source's generation once and re-signs every job.
    const QString oldSignature = scalar(QStringLiteral("SELECT signature FROM metadata_jobs WHERE processor='image.ocr'")).toString();
    act(QStringLiteral("refresh"));
    // One and not two, although both elements named in the action lead to this source. The
    // generation is part of what is signed, so a raised one makes the new signatures differ.
    EXPECT_EQ(MetadataSource::decode(scalar(QStringLiteral("SELECT payload FROM metadata_sources WHERE id=?"), {source}).toByteArray()).generation, 1);
    EXPECT_NE(scalar(QStringLiteral("SELECT signature FROM metadata_jobs WHERE processor='image.ocr'")).toString(), oldSignature);

    // A new configuration re-signs the job under it.
    act(QStringLiteral("resume"), QStringLiteral("image.ocr"), QStringLiteral("en-US"));
    // The configuration is passed with resume and for one processor, so it is stored for that job.
    EXPECT_EQ(scalar(QStringLiteral("SELECT configuration FROM metadata_jobs WHERE processor='image.ocr'")).toString(), QStringLiteral("en-US"));

    // Deleted elements: nothing found, nothing written.
    put(image, true);
    // Both have to go, since one live element would be enough to keep the shared source within
    // reach.
    put(twin, true);
    const qint64 before = revision();
    EXPECT_TRUE(act(QStringLiteral("retry")).isEmpty());
    EXPECT_EQ(revision(), before);
}

TEST_F(MetadataQueueTest, RetryingThePageFetchRequeuesItsDependants)
{
    const StoredElement link = linkElement(QStringLiteral("https://example.com/"));
    put(link);
    exec(QStringLiteral("UPDATE metadata_jobs SET state='failed' WHERE processor='link.fetch'"));
    // Called for its side effect: with the fetch failed it makes the dependants unavailable and
    // returns no job.
    claim();
    // A count that the retry of another job has no reason to reset, checked at the end.
    exec(QStringLiteral("UPDATE metadata_jobs SET attempts=3 WHERE processor='link.text'"));
    queue->write([&](Database& db) { MetadataQueue::action({link.id}, QStringLiteral("link.fetch"), QStringLiteral("retry"), {}, db, kNow); });
    // The fetch and its four dependants. The action names only the fetch, yet the dependants must
    // wait again, or they would stay unavailable after a good fetch.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='queued'")).toInt(), 5);
    // Only the named job starts from zero attempts; a dependant is requeued with the count it had.
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM metadata_jobs WHERE processor='link.text'")).toInt(), 3);
}

// Pins the exact text that is hashed: colon-joined, from the source id to the configuration.
// Stored signatures are compared with newly made ones, so a change to this form would make
// existing results count as out of date.
TEST(MetadataSignature, TheDocumentedExample)
{
    MetadataSource source;
    source.id = QStringLiteral("image:H");
    const MetadataProcessorDescriptor properties = MetadataProcessors::descriptors().front();
    EXPECT_EQ(properties.signature(source), sha256Hex("image:H:0:image.properties:1:default"));
}

// Jobs read ahead come in the claim order and stay waiting; each is leased
// later only while it still waits exactly as it was read.
TEST_F(MetadataQueueTest, JobsReadAheadAreLeasedOnlyWhileTheyWaitAsRead)
{
    const StoredElement note = storedNoteElement(QStringLiteral("note"));
    put(imageElement(sha256Hex("pixels")));
    put(note);
    // Collects the ready jobs in a read, with no write involved, and moves them out of the
    // callback so they can be used after the read has ended.
    const auto readAll = [&](const std::function<bool(const QString&, const QString&)>& skip = {}) {
        std::vector<MetadataQueue::ReadyJob> jobs;
        EXPECT_TRUE(queue->read([&](Database& db) {
            return MetadataQueue::readReady(db, kNow, 4, {}, skip, [&](MetadataQueue::ReadyJob job) {
                jobs.push_back(std::move(job));
                return true;
            });
        }));
        return jobs;
    };
    QStringList order;
    for (const MetadataQueue::ReadyJob& job : readAll())
        order.append(job.claim.descriptor.id);
    EXPECT_EQ(order, (QStringList{QStringLiteral("image.properties"), QStringLiteral("image.ocr"), QStringLiteral("image.palette"),
                                  QStringLiteral("note.text")}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='queued' AND lease_token IS NULL")).toInt(), 4)
        << "reading leases nothing";
    // Passing over the three image jobs leaves the note's. The skip function sees source and
    // processor, so a caller can leave out jobs it already holds.
    EXPECT_EQ(readAll([](const QString&, const QString& processor) { return processor.startsWith(QLatin1String("image.")); }).size(), 1u)
        << "the jobs named are passed over";

    struct Case {
        const char* name;
        QString change; // SQL run between the read and the lease
        bool leased;
    };
    // Each row changes one thing between reading and leasing. Some leave the state at queued, such
    // as the raised attempts or the new signature, so a check of the state alone would lease them
    // wrongly.
    const QList<Case> cases = {
        {"unchanged", QString(), true},
        {"cancelled", QStringLiteral("UPDATE metadata_jobs SET state='cancelled'"), false},
        {"claimed meanwhile", QStringLiteral("UPDATE metadata_jobs SET state='running',attempts=1,lease_token='OTHER'"), false},
        {"tried again", QStringLiteral("UPDATE metadata_jobs SET attempts=1"), false},
        {"signed again", QStringLiteral("UPDATE metadata_jobs SET signature='other'"), false},
        {"reconfigured", QStringLiteral("UPDATE metadata_jobs SET configuration='other'"), false},
        {"due later", QStringLiteral("UPDATE metadata_jobs SET due_at=1e12"), false},
        {"element deleted", QStringLiteral("UPDATE elements SET deleted_at=1"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Undoes what the previous row left behind, including a deleted element, a lease or a
        // finished job. Only the note's job is kept, so readAll must return exactly one.
        exec(QStringLiteral("UPDATE elements SET deleted_at=NULL"));
        exec(QStringLiteral("DELETE FROM metadata_jobs WHERE processor!='note.text'"));
        exec(QStringLiteral("UPDATE metadata_jobs SET state='queued',attempts=0,due_at=0,lease_token=NULL,lease_until=NULL"));
        const std::vector<MetadataQueue::ReadyJob> jobs = readAll();
        ASSERT_EQ(jobs.size(), 1u);
        // Kept because two of the rows overwrite these columns, and the reset at the start of the
        // loop does not restore them.
        const QString signature = jobs[0].claim.signature;
        const QString configuration = jobs[0].claim.descriptor.configuration;
        if (!test.change.isEmpty())
            exec(test.change);
        // Takes the job as it was read and the token to lease it under, and says whether it did. A
        // false is the normal answer when the job has changed meanwhile.
        const bool leased = queue->write([&](Database& db) { return MetadataQueue::leaseReadyJob(jobs[0], QStringLiteral("TOKEN"), db, kNow); });
        EXPECT_EQ(leased, test.leased);
        if (test.leased) {
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state='running' AND attempts=1 AND lease_token='TOKEN' "
                                            "AND lease_until=?"), {kNow + 120}).toInt(), 1);
            // The job was read before it had a lease, so its claim does not carry this token. It
            // has to be filled in by hand, or the publish would be refused as in the case of
            // another token.
            MetadataClaim claim = jobs[0].claim;
            claim.token = QStringLiteral("TOKEN");
            EXPECT_TRUE(publish(MetadataOutput(), claim));
        } else {
            // A refused lease must leave no trace, above all where another claim already holds the
            // job under its own token.
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE lease_token='TOKEN'")).toInt(), 0);
        }
        // Puts the saved values back for the next row, whose job would otherwise be read with the
        // signature or configuration "other".
        exec(QStringLiteral("UPDATE metadata_jobs SET signature=?,configuration=?"), {signature, configuration});
    }
}
