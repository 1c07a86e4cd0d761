// Claims, outcomes and user actions on a board's metadata jobs.
#include "metadata/metadata_queue.h"

#include "metadata/metadata_processors.h"
#include "metadata/metadata_repository.h"
#include "colour/output/extraction_cancelled.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The fragment names the job row as j, so a statement that uses it must give metadata_jobs that
// alias or replace the name, as renewMetadataLease does. A source counts as live while at least
// one element bound to it is not deleted. Jobs of other sources keep their rows but are neither
// claimed nor settled as succeeded.
const QString kLiveSource = QStringLiteral(
    "EXISTS(SELECT 1 FROM element_metadata_sources b JOIN elements e ON e.id=b.element_id "
    "WHERE b.source_id=j.source_id AND e.deleted_at IS NULL)");

// Wait leaves the dependent job in the queue for a later walk, while Unavailable lets a leasing
// walk close it.
enum class Dependency { Ready, Wait, Unavailable };

// The default is Wait without an output, which is what the plain `return {}` below hands back. The
// output is set only together with Ready.
struct DependencyCheck {
    Dependency status = Dependency::Wait;
    std::optional<MetadataOutput> output;
};

// The result is joined on the job's present signature, so a result stored under an earlier
// signature yields no payload and does not count as ready.
DependencyCheck checkDependency(const QString& sourceID, const QString& dependency, Database& db)
{
    const std::optional<SqlRow> row = db.queryOne(
        QStringLiteral("SELECT j.state AS state,r.payload AS payload FROM metadata_jobs j LEFT JOIN metadata_results r "
                       "ON r.source_id=j.source_id AND r.processor=j.processor AND r.signature=j.signature "
                       "WHERE j.source_id=? AND j.processor=?"),
        {sourceID, dependency});
    // A dependency without a job row makes the dependent job wait; it does not fail it.
    if (!row)
        return {};
    const QString state = row->text(QStringLiteral("state"));
    // In these three states the dependency will not run again by itself, so waiting for it would
    // hold the dependent job in the queue until a user acts.
    if (state == QLatin1String("failed") || state == QLatin1String("unavailable") || state == QLatin1String("cancelled"))
        return {Dependency::Unavailable, std::nullopt};
    const std::optional<QByteArray> payload = row->optionalBlob(QStringLiteral("payload"));
    if (state == QLatin1String("succeeded") && payload)
        return {Dependency::Ready, MetadataOutput::decode(*payload)};
    // This covers a dependency that is queued, running or waiting to retry, and one marked
    // succeeded whose result does not carry the current signature.
    return {};
}

// Files are laid out by hash: one whose hash starts with ab12 is looked up in the folder ab under
// its full lower-case hash.
bool artifactFileMatches(const MetadataArtifact& artifact, const QString& assetDirectory)
{
    // The hash becomes part of a path below, so its form is checked before anything is looked up
    // on disk.
    if (!isSha256Hex(artifact.hash.toLower()))
        return false;
    const QString hash = artifact.hash.toLower();
    const QString path = assetDirectory + u'/' + hash.left(2) + u'/' + hash;
    const QFileInfo info(path);
    // Comparing the size first spares reading and hashing a whole file that cannot match.
    if (!info.isFile() || info.size() != artifact.bytes)
        return false;
    const std::optional<QString> digest = sha256HexOfFile(path);
    // A file that is there but gives no digest throws instead of returning false. publishMetadata
    // turns false into the same error, so both cases undo the publication.
    if (!digest)
        throw MetadataError::invalidOutput();
    return *digest == hash;
}

} // namespace

std::optional<MetadataClaim> MetadataQueue::claimMetadata(Database& db, double now)
{
    return claimMetadata(db, now, nullptr);
}

// Expired leases are released first, so a job whose worker stopped can be claimed again in this
// same call. Without a ready job the result is empty.
std::optional<MetadataClaim> MetadataQueue::claimMetadata(Database& db, double now, const std::function<bool(const QString&)>& admits)
{
    releaseExpiredLeases(db, now);
    std::optional<MetadataClaim> first;
    claimReady(db, now, admits, [&](MetadataClaim claim) {
        first = std::move(claim);
        // Returning false ends the walk after one job. Going on would lease further jobs that no
        // caller would run, and they would stay blocked until their leases expired.
        return false;
    });
    return first;
}

void MetadataQueue::releaseExpiredLeases(Database& db, double now)
{
    // Jobs that have used up their attempts must be failed before the next statement runs. That
    // one requeues every expired lease it still finds, so in the other order no exhausted job
    // would be left here and it would run without end.
    db.execute(QStringLiteral("UPDATE metadata_jobs SET state='failed',error=?,lease_token=NULL,lease_until=NULL "
                              "WHERE state='running' AND lease_until < ? AND attempts >= ?"),
               {interruptedTooOftenMessage, now, kMaxAttempts});
    // The attempt count stays as the lease raised it, so an interrupted run counts as one attempt.
    // A lease ending exactly at `now` is not released yet, though metadataLeaseMatches no longer
    // accepts it.
    db.execute(QStringLiteral("UPDATE metadata_jobs SET state='queued',lease_token=NULL,lease_until=NULL "
                              "WHERE state='running' AND lease_until < ?"),
               {now});
}

// A lower class is claimed earlier among jobs with the same attempt count: ids ending in
// .properties give 0, link.fetch gives 1 and the rest give 2.
int MetadataQueue::claimClass(const QString& processor)
{
    // As the queue orders them: SQLite's LIKE compares ASCII letters
    // without case.
    if (processor.endsWith(QLatin1String(".properties"), Qt::CaseInsensitive))
        return 0;
    // Unlike the suffix above, this id is compared exactly, so a different letter case falls into
    // class 2.
    return processor == QLatin1String("link.fetch") ? 1 : 2;
}

namespace {

// The listed processors in the claim order of their class and id, sorted
// again only when the registrations change.
const QList<MetadataProcessorDescriptor>& claimOrder()
{
    // Each thread sorts a list of its own, so no lock is needed. Holding the listing itself, not
    // just its address, keeps it alive, so a new listing cannot reuse the address and pass for the
    // old one.
    thread_local std::shared_ptr<const MetadataProcessors::Listing> sortedFrom;
    thread_local QList<MetadataProcessorDescriptor> sorted;
    std::shared_ptr<const MetadataProcessors::Listing> listing = MetadataProcessors::listing();
    if (listing != sortedFrom) {
        // The listing names each id once.
        sorted = listing->descriptors;
        std::stable_sort(sorted.begin(), sorted.end(), [](const MetadataProcessorDescriptor& a, const MetadataProcessorDescriptor& b) {
            const int ca = MetadataQueue::claimClass(a.id);
            const int cb = MetadataQueue::claimClass(b.id);
            return ca != cb ? ca < cb : a.id < b.id;
        });
        sortedFrom = std::move(listing);
    }
    // The reference points at this thread's list, which a later call may sort anew. walkReadyJobs
    // therefore copies the descriptors it wants before it hands on any job.
    return sorted;
}

// How a walk of the ready jobs treats the jobs it finds.
enum class ReadyWalk {
    Lease,    // leases each job it hands on, and marks those whose dependency is unavailable
    ReadOnly, // hands each job on as it waits, writing nothing
};

// A waiting job as the walk reads it, in the columns of its query.
struct CandidateRow {
    QString sourceID;
    QString signature;
    QString configuration;
    QByteArray payload;
};

// Walks the ready jobs in the claim order, among the processors `admitted`
// lets in, and hands each on to `found` with its attempt count; the walk
// ends when `found` returns false, when `admitted` lets in no processor, or
// at the end of the queue. A read-only walk passes over the jobs `skip`
// names and ends, returning false, at a job only a leasing walk can settle
// (its dependency is unavailable); otherwise it returns true.
bool walkReadyJobs(Database& db, double now, ReadyWalk mode, qint64 firstPage,
                   const std::function<bool(const QString&)>& admitted,
                   const std::function<bool(const QString& sourceID, const QString& processor)>& skip,
                   const std::function<bool(MetadataClaim, qint64 attempts)>& found)
{
    // The admitted processors, in the claim order of their class and id.
    QList<MetadataProcessorDescriptor> descriptors;
    for (const MetadataProcessorDescriptor& descriptor : claimOrder()) {
        if (admitted(descriptor.id))
            descriptors.append(descriptor);
    }
    // With the gate closed to every processor there is nothing to read or settle, so this counts
    // as a completed walk.
    if (descriptors.isEmpty())
        return true;

    // One processor's waiting jobs of one attempt count, in source order: a
    // seek into the claim index, so a claim reads only the rows it walks and
    // a claim for one gate never steps over the jobs of another.
    static const QString candidates = QStringLiteral(
        "SELECT j.source_id AS source_id,j.signature AS signature,j.configuration AS configuration,"
        "s.payload AS payload FROM metadata_jobs j INDEXED BY metadata_jobs_claim JOIN metadata_sources s ON s.id=j.source_id "
        "WHERE j.state IN ('queued','retryWaiting') AND j.attempts=? "
        "AND j.processor=? AND j.due_at <= ? AND ") + kLiveSource + QStringLiteral(
        " ORDER BY j.source_id LIMIT ? OFFSET ?");
    // The search starts from -1 so that jobs with 0 attempts are found, and each further call
    // jumps to the next count present. With counts 0 and 3 in the queue it yields 0, 3 and then
    // NULL, since MIN over no rows still returns a row; the loop tests for that.
    static const QString nextAttempts = QStringLiteral(
        "SELECT MIN(attempts) FROM metadata_jobs INDEXED BY metadata_jobs_claim "
        "WHERE state IN ('queued','retryWaiting') AND attempts>?");

    // Jobs with fewer attempts come first, then by class, processor and
    // source: walk the attempt counts upwards and, within one, the
    // processors in their order, once for all the jobs taken.
    for (QVariant attempts = db.scalar(nextAttempts, {-1}); attempts.isValid() && !attempts.isNull();
         attempts = db.scalar(nextAttempts, {attempts})) {
        // When no processor is admitted for a whole attempt count, the gate is shut and higher
        // counts are not looked at.
        bool anyAdmitted = false;
        // The descriptor is taken by value because its configuration is overwritten with that of
        // each job row.
        for (MetadataProcessorDescriptor descriptor : std::as_const(descriptors)) {
            const QString processor = descriptor.id;
            // The gate is asked again here and before each row, because handing on a job may use
            // up what it allows.
            if (!admitted(processor))
                continue;
            anyAdmitted = true;
            // Walk a page at a time: the first eligible job is usually the
            // first row, and a page never holds the whole queue. A finished
            // job frees one permit, so a leasing walk's first page is that
            // one row; the pages grow when the walk goes on.
            qint64 offset = 0;
            qint64 pageSize = firstPage;
            for (bool more = true; more;) {
                // Read whole before any row is handed on: a leasing walk
                // writes to the rows it reads.
                std::vector<CandidateRow> page;
                // The column numbers follow the SELECT list of `candidates`; a change to one needs
                // the same change in the other.
                db.forEachRow(candidates, {attempts, processor, now, pageSize, offset}, [&](sqlite3_stmt* row) {
                    page.push_back({Database::columnText(row, 0), Database::columnText(row, 1), Database::columnText(row, 2),
                                    Database::columnBlob(row, 3)});
                });
                qint64 leftQueue = 0; // rows of this page that left the candidates (claimed, or marked unavailable)
                for (CandidateRow& row : page) {
                    // The gate closed for this processor in mid-page. The rows left in the page
                    // stay untouched in the queue, and the walk moves on to the next processor.
                    if (!admitted(processor)) {
                        more = false;
                        break;
                    }
                    const QString& sourceID = row.sourceID;
                    // A skipped job remains a candidate, so it is not counted in leftQueue and the
                    // offset moves past it.
                    if (skip && skip(sourceID, processor))
                        continue;
                    MetadataClaim claim;
                    claim.source = MetadataSource::decode(row.payload);
                    // The configuration stored with the job replaces the registered one, so a
                    // setting made through action() reaches the processor.
                    descriptor.configuration = std::move(row.configuration);
                    claim.descriptor = descriptor;
                    claim.signature = std::move(row.signature);
                    if (descriptor.dependency) {
                        DependencyCheck dependency = checkDependency(sourceID, *descriptor.dependency, db);
                        if (dependency.status == Dependency::Unavailable) {
                            // Closing this job needs a write, so the read-only walk stops and its
                            // false result tells the caller that a leasing walk is needed.
                            if (mode == ReadyWalk::ReadOnly)
                                return false;
                            // Taking the job out of the waiting states keeps later walks from
                            // checking it again. It was not run, so its attempts are not raised.
                            db.execute(QStringLiteral("UPDATE metadata_jobs SET state='unavailable',error=? WHERE source_id=? AND processor=?"),
                                       {MetadataQueue::dependencyUnavailableMessage, sourceID, processor});
                            ++leftQueue;
                            continue;
                        }
                        // The job keeps its waiting state and is looked at again by a later walk.
                        if (dependency.status == Dependency::Wait)
                            continue;
                        claim.dependency = std::move(dependency.output);
                    }
                    if (mode == ReadyWalk::Lease) {
                        // A new token for each lease lets the later statements tell this run from
                        // an earlier run of the same job.
                        claim.token = uuidText(makeUuid());
                        // The attempt is counted when the lease starts, not when the run fails, so
                        // a run that ends without reporting back still counts towards
                        // kMaxAttempts.
                        db.execute(QStringLiteral("UPDATE metadata_jobs SET state='running',attempts=attempts+1,lease_token=?,lease_until=? "
                                                  "WHERE source_id=? AND processor=?"),
                                   {claim.token, now + MetadataQueue::kLeaseSeconds, sourceID, processor});
                        ++leftQueue;
                    }
                    // The count handed on is the one read before the lease raised it: a first run
                    // passes 0 while its row already holds 1. leaseReadyJob relies on this when it
                    // compares the stored attempts.
                    if (!found(std::move(claim), attempts.toLongLong()))
                        return true;
                }
                // A page shorter than asked for was the last one for this processor and attempt
                // count.
                if (!more || static_cast<qint64>(page.size()) < pageSize)
                    break;
                // Rows that left the candidates no longer take up a place before the next page. If
                // 3 of 8 rows were leased, 5 remain in front, so the offset grows by 5; adding 8
                // would pass over 3 jobs unseen.
                offset += pageSize - leftQueue;
                // From a first page of 1 the sizes run 1, 8, 64, 512 and then 1024, which is the
                // limit.
                pageSize = std::min<qint64>(pageSize * 8, 1024);
            }
        }
        if (!anyAdmitted)
            return true;
    }
    return true;
}

} // namespace

// Each claim is already leased when `claimed` receives it, including the one for which it returns
// false. Expired leases are not released here, so a caller that wants those jobs too has to call
// releaseExpiredLeases first. An empty `admits` lets in every processor.
void MetadataQueue::claimReady(Database& db, double now, const std::function<bool(const QString&)>& admits,
                               const std::function<bool(MetadataClaim)>& claimed)
{
    const auto admitted = [&](const QString& processor) { return !admits || admits(processor); };
    walkReadyJobs(db, now, ReadyWalk::Lease, 1, admitted, nullptr,
                  [&](MetadataClaim claim, qint64) { return claimed(std::move(claim)); });
}

// The jobs handed on carry no lease token and their rows are unchanged; leaseReadyJob takes the
// lease later. A false result means the walk stopped at a job whose dependency is unavailable, so
// the jobs behind it were not read.
bool MetadataQueue::readReady(Database& db, double now, qint64 expected, const std::function<bool(const QString&)>& admits,
                              const std::function<bool(const QString& sourceID, const QString& processor)>& skip,
                              const std::function<bool(ReadyJob)>& found)
{
    const auto admitted = [&](const QString& processor) { return !admits || admits(processor); };
    // The expected number of jobs sets the first page, held within 1 and 1024: 0 becomes 1 and
    // 5000 becomes 1024.
    return walkReadyJobs(db, now, ReadyWalk::ReadOnly, std::clamp<qint64>(expected, 1, 1024), admitted, skip,
                         [&](MetadataClaim claim, qint64 attempts) { return found(ReadyJob{std::move(claim), attempts}); });
}

// The caller chooses the token, and `job` is not changed. The claim must carry the same token
// before it can be published, failed or renewed. False means that no row matched and no lease was
// taken.
bool MetadataQueue::leaseReadyJob(const ReadyJob& job, const QString& token, Database& db, double now)
{
    // Leased only while the job still waits exactly as it was read: a job
    // cancelled, retried, reconfigured or re-signed since, or whose
    // elements went away, is left as it is.
    static const QString lease = QStringLiteral(
        "UPDATE metadata_jobs AS j SET state='running',attempts=attempts+1,lease_token=?,lease_until=? "
        "WHERE j.source_id=? AND j.processor=? AND j.state IN ('queued','retryWaiting') AND j.attempts=? "
        "AND j.signature=? AND j.configuration=? AND j.due_at <= ? AND ") + kLiveSource;
    return db.execute(lease, {token, now + kLeaseSeconds, job.claim.source.id, job.claim.descriptor.id, job.attempts,
                              job.claim.signature, job.claim.descriptor.configuration, now})
        > 0;
}

// The token ties the claim to one lease, and the signature to the input the job was leased for.
// Once reconcile has changed a job's signature, work begun under the old one no longer matches.
bool MetadataQueue::metadataLeaseMatches(const MetadataClaim& claim, Database& db, double now)
{
    return db.scalar(QStringLiteral("SELECT 1 FROM metadata_jobs j WHERE j.source_id=? AND j.processor=? AND j.signature=? "
                                    "AND j.lease_token=? AND j.state='running' AND j.lease_until > ? AND ")
                         + kLiveSource,
                     {claim.source.id, claim.descriptor.id, claim.signature, claim.token, now})
        .isValid();
}

bool MetadataQueue::publishMetadata(const MetadataOutput& output, const MetadataClaim& claim, const QString& assetDirectory, Database& db,
                            double now)
{
    return publishMetadata(output, output.encoded(), claim, assetDirectory, db, now);
}

// Call this inside a transaction: an artifact that fails its check throws after the job has
// already been marked as settled. `encoded` is stored as given and must be the encoding of
// `output`. False means that the lease no longer holds and nothing was written.
bool MetadataQueue::publishMetadata(const MetadataOutput& output, const QByteArray& encoded, const MetadataClaim& claim,
                                    const QString& assetDirectory, Database& db, double now, Revision revision,
                                    MetadataTextBatch* text)
{
    // The job is settled only while exactly this lease holds on a live
    // source (as metadataLeaseMatches checks), in the one statement that
    // checks it; whatever fails after it undoes it with the caller's
    // transaction.
    static const QString settle = QStringLiteral(
        "UPDATE metadata_jobs AS j SET state=?,error=?,lease_token=NULL,lease_until=NULL "
        "WHERE j.source_id=? AND j.processor=? AND j.signature=? AND j.lease_token=? AND j.state='running' AND j.lease_until > ? AND ")
        + kLiveSource;
    // An output with an `unavailable` note settles the job as unavailable, with the note as its
    // error, and is still stored below like any other.
    const bool settled = db.execute(settle, {output.unavailable ? QStringLiteral("unavailable") : QStringLiteral("succeeded"),
                                             output.unavailable ? QVariant(*output.unavailable) : QVariant(), claim.source.id,
                                             claim.descriptor.id, claim.signature, claim.token, now})
        > 0;
    if (!settled)
        return false;
    for (const MetadataArtifact& artifact : output.artifacts) {
        if (!artifactFileMatches(artifact, assetDirectory))
            throw MetadataError::invalidOutput();
    }
    MetadataRepository::storeOutput(output, encoded, claim.source.id, claim.descriptor.id, claim.signature, db, text);
    // A caller that publishes several results in one transaction can leave this out and call
    // raiseRevision once at the end.
    if (revision == Revision::Raise)
        raiseRevision(db, now);
    return true;
}

// Without a time, only the revision moves and the board's updated_at stays as it was. failMetadata
// uses that form, while publishing and user actions pass the time.
void MetadataQueue::raiseRevision(Database& db, std::optional<double> updatedAt)
{
    if (updatedAt) {
        static const QString reviseUpdated = QStringLiteral("UPDATE board SET revision=revision+1,updated_at=?");
        db.execute(reviseUpdated, {*updatedAt});
    } else {
        static const QString revise = QStringLiteral("UPDATE board SET revision=revision+1");
        db.execute(revise);
    }
}

// This only works out the outcome and writes nothing. `attempts` includes the run that just
// failed, since the lease has already counted it.
MetadataQueue::Outcome MetadataQueue::outcomeOf(const std::exception_ptr& error, qint64 attempts, const std::function<double()>& jitter)
{
    Outcome outcome;
    outcome.error = describeFailure(error, QStringLiteral("The extraction failed.")).left(kMaxErrorCharacters);
    bool cancelled = false;
    bool transient = false;
    std::optional<double> askedDelay;
    try {
        // Rethrowing is how the error's type is found. A type not named below leaves both flags
        // false and so ends as Failed.
        std::rethrow_exception(error);
    } catch (const ExtractionCancelled&) {
        cancelled = true;
    } catch (const MetadataError& failure) {
        // Statuses 429 and 503 may be retried, while 404 fails at once.
        const bool statusRetries = failure.status() == 429 || failure.status() >= 500;
        if (failure.kind() == MetadataError::Kind::Http)
            transient = statusRetries;
        if (failure.kind() == MetadataError::Kind::RetryAfter) {
            transient = statusRetries;
            const double seconds = failure.retryDelay();
            // NaN needs its own case because std::clamp would pass it through and the due time
            // would become NaN. Otherwise -5 becomes 0 and 86400 becomes 3600, so a server cannot
            // put a job off for more than an hour.
            askedDelay = std::isnan(seconds) ? 3600.0 : std::clamp(seconds, 0.0, 3600.0);
        }
    } catch (const MetadataTransportError&) {
        transient = true;
    } catch (const ExtractionTimedOut&) {
        transient = true;
    } catch (...) {
    }
    // The wait doubles with each attempt: 10 seconds after the first, 20 after the second, 160
    // after the fifth, and 300 from the sixth on, where 320 meets the cap. Jitter is added after
    // the cap, so the sum can exceed 300.
    const double backOff = std::min(5.0 * std::pow(2.0, static_cast<double>(attempts)), 300.0) + (jitter ? jitter() : 0.0);
    outcome.delay = askedDelay.value_or(backOff);
    // Cancellation is decided first. A transient error on the last permitted attempt still fails,
    // in line with the limit in releaseExpiredLeases.
    if (cancelled)
        outcome.state = MetadataJobState::Cancelled;
    else if (transient && attempts < kMaxAttempts)
        outcome.state = MetadataJobState::RetryWaiting;
    else
        outcome.state = MetadataJobState::Failed;
    return outcome;
}

bool MetadataQueue::failMetadata(const std::exception_ptr& error, const MetadataClaim& claim, Database& db, double now,
                         const std::function<double()>& jitter, Revision revision)
{
    // A late failure from a run that has lost its lease is dropped here, so it cannot overwrite
    // the state of a newer run.
    if (!metadataLeaseMatches(claim, db, now))
        return false;
    const QVariant stored = db.scalar(QStringLiteral("SELECT attempts FROM metadata_jobs WHERE source_id=? AND processor=?"),
                                      {claim.source.id, claim.descriptor.id});
    const qint64 attempts = stored.isValid() ? stored.toLongLong() : 1;
    const Outcome outcome = outcomeOf(error, attempts, jitter);
    db.execute(QStringLiteral("UPDATE metadata_jobs SET state=?,error=?,due_at=?,lease_token=NULL,lease_until=NULL "
                              "WHERE source_id=? AND processor=?"),
               {toString(outcome.state), outcome.error, now + outcome.delay, claim.source.id, claim.descriptor.id});
    if (revision == Revision::Raise)
        raiseRevision(db, std::nullopt);
    return true;
}

// The end of the lease is not checked, so a lease that has run out can still be renewed until
// releaseExpiredLeases or another statement clears its token. False tells the worker that the job
// is no longer its own.
bool MetadataQueue::renewMetadataLease(const MetadataClaim& claim, Database& db, double now)
{
    // This UPDATE gives the table no alias, so j has to be replaced. The full table name is needed
    // because a bare source_id inside the subquery would refer to b's own column and be true for
    // any bound source.
    return db.execute(QStringLiteral("UPDATE metadata_jobs SET lease_until=? WHERE source_id=? AND processor=? AND lease_token=? "
                                     "AND state='running' AND ") + QString(kLiveSource).replace(QStringLiteral("j.source_id"), QStringLiteral("metadata_jobs.source_id")),
                      {now + kLeaseSeconds, claim.source.id, claim.descriptor.id, claim.token})
        > 0;
}

// The job becomes claimable again, but the attempt counted by the lease is not given back.
// Matching the token keeps a former holder from releasing someone else's lease.
void MetadataQueue::releaseMetadataLease(const MetadataClaim& claim, Database& db)
{
    db.execute(QStringLiteral("UPDATE metadata_jobs SET state='queued',lease_token=NULL,lease_until=NULL "
                              "WHERE source_id=? AND processor=? AND lease_token=?"),
               {claim.source.id, claim.descriptor.id, claim.token});
}

// The elements are first reduced to their set of sources, so two elements that share a source
// cause one change. The result names those sources, whether or not any of their jobs changed.
QSet<QString> MetadataQueue::action(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor, const QString& action,
                                    const std::optional<QString>& configuration, Database& db, double now)
{
    QSet<QString> sources;
    for (const QUuid& id : elementIDs) {
        const QVariant source = db.scalar(QStringLiteral("SELECT b.source_id FROM element_metadata_sources b JOIN elements e ON "
                                                         "e.id=b.element_id WHERE b.element_id=? AND e.deleted_at IS NULL"),
                                          {uuidText(id)});
        if (source.isValid())
            sources.insert(source.toString());
    }
    // Reading the source back and reconciling it requeues the jobs whose signature no longer
    // agrees with the stored one.
    const auto reconcileStored = [&](const QString& sourceID) {
        const QVariant payload = db.scalar(QStringLiteral("SELECT payload FROM metadata_sources WHERE id=?"), {sourceID});
        MetadataRepository::reconcile(MetadataSource::decode(payload.toByteArray()), db);
    };
    for (const QString& sourceID : sources) {
        // A refresh works on the source as a whole: the raised generation is stored before the
        // jobs are reconciled, and `processor` and `configuration` are not used.
        if (action == QLatin1String("refresh")) {
            const QVariant payload = db.scalar(QStringLiteral("SELECT payload FROM metadata_sources WHERE id=?"), {sourceID});
            MetadataSource source = MetadataSource::decode(payload.toByteArray());
            source.generation += 1;
            db.execute(QStringLiteral("UPDATE metadata_sources SET payload=? WHERE id=?"), {source.encode(), sourceID});
            MetadataRepository::reconcile(source, db);
            continue;
        }
        QString sql;
        QVariantList arguments{sourceID};
        // Clearing the token also stops a running job from publishing, since its claim no longer
        // matches. The other actions set attempts and due time to 0, which puts the jobs at the
        // front of the claim order and makes them due at once.
        if (action == QLatin1String("cancel"))
            sql = QStringLiteral("UPDATE metadata_jobs SET state='cancelled',lease_token=NULL,lease_until=NULL WHERE source_id=?");
        else
            sql = QStringLiteral("UPDATE metadata_jobs SET state='queued',attempts=0,due_at=0,error=NULL,lease_token=NULL,"
                                 "lease_until=NULL WHERE source_id=?");
        if (processor) {
            sql += QStringLiteral(" AND processor=?");
            arguments.append(*processor);
        }
        // Finished jobs are not cancelled, and a retry takes up failed and unavailable jobs but
        // not cancelled ones. Any other action has no state condition and requeues succeeded jobs
        // as well.
        if (action == QLatin1String("cancel"))
            sql += QStringLiteral(" AND state IN ('queued','running','retryWaiting')");
        else if (action == QLatin1String("retry"))
            sql += QStringLiteral(" AND state IN ('failed','unavailable')");
        db.execute(sql, arguments);
        // Jobs closed because their dependency was unavailable are outside the states a walk
        // reads, so running link.fetch again would not bring them back. They are requeued along
        // with it.
        if (action != QLatin1String("cancel") && processor && *processor == QLatin1String("link.fetch")) {
            db.execute(QStringLiteral("UPDATE metadata_jobs SET state='queued',error=NULL WHERE source_id=? AND state='unavailable'"),
                       {sourceID});
        }
        // The configuration must be stored before reconciling, because reconcile builds the
        // signature from the stored value and requeues the job only if that signature differs.
        if (configuration && processor) {
            db.execute(QStringLiteral("UPDATE metadata_jobs SET configuration=? WHERE source_id=? AND processor=?"),
                       {*configuration, sourceID, *processor});
            reconcileStored(sourceID);
        }
    }
    if (!sources.isEmpty())
        raiseRevision(db, now);
    return sources;
}

// A running job counts with the end of its lease and a waiting one with its due time: a retry due
// at 120 and a lease ending at 90 give 90. Queued jobs are left out.
std::optional<double> MetadataQueue::nextDue(Database& db)
{
    const QVariant due = db.scalar(QStringLiteral("SELECT MIN(CASE WHEN state='running' THEN lease_until ELSE due_at END) FROM "
                                                  "metadata_jobs j WHERE state IN ('retryWaiting','running') AND ")
                                   + kLiveSource);
    if (!due.isValid())
        return std::nullopt;
    return due.toDouble();
}

// The signature is not compared, so a result fetched under an earlier signature is returned too,
// unlike in checkDependency.
std::optional<MetadataOutput> MetadataQueue::metadataPreviousFetch(const QString& sourceID, Database& db)
{
    const QVariant payload =
        db.scalar(QStringLiteral("SELECT payload FROM metadata_results WHERE source_id=? AND processor='link.fetch'"), {sourceID});
    if (!payload.isValid() || payload.isNull())
        return std::nullopt;
    return MetadataOutput::decode(payload.toByteArray());
}

} // namespace quorvel
