#pragma once

#include "metadata/metadata_claim.h"
#include "metadata/metadata_item.h"

#include <QSet>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class Database;
class DatabaseQueue;
class MetadataTextBatch;

// The queue operations on one board database's metadata jobs. Each runs on
// the caller's connection, inside a transaction the caller holds.
class MetadataQueue {
public:
    // One item per live element whose source has at least one job, ordered by
    // the element id's upper-case text; records in ascending processor id.
    // Throws when an element record does not decode: no item is skipped
    // silently. Records hold where their stored results are; `load` reads
    // one on its first use (see MetadataRecordOutput), so a result that does
    // not decode shows as unavailable on the record that uses it.
    static std::vector<MetadataItem> items(Database& db, MetadataResultLoad load);
    // The same for the named elements only (those without an item are left
    // out): a read proportional to the elements, not to the board.
    static std::vector<MetadataItem> items(Database& db, const QSet<QUuid>& elementIDs, MetadataResultLoad load);
    // Reads stored results through `database` for as long as it is open.
    static MetadataResultLoad resultLoad(std::weak_ptr<DatabaseQueue> database);

    static constexpr double kLeaseSeconds = 120;
    static constexpr int kMaxAttempts = 4;
    static constexpr int kMaxErrorCharacters = 512;
    static inline const QString dependencyUnavailableMessage = QStringLiteral("Required page extraction is unavailable");
    // An extraction that ended the process (or was killed) this many times is
    // not started again.
    static inline const QString interruptedTooOftenMessage =
        QStringLiteral("The extraction was interrupted too many times and was not tried again.");

    // Requeues expired leases (failing those that used every attempt), then
    // leases the first ready job for 120 s. `now` is seconds since 1970.
    static std::optional<MetadataClaim> claimMetadata(Database& db, double now);
    // The same among the jobs of the processors `admits` lets in (every one
    // when empty), in the same order.
    static std::optional<MetadataClaim> claimMetadata(Database& db, double now, const std::function<bool(const QString&)>& admits);
    // Requeues expired leases, failing those that used every attempt.
    static void releaseExpiredLeases(Database& db, double now);
    // Leases ready jobs in the claim order, among the processors `admits`
    // lets in (every one when empty), in one walk of the queue: each lease is
    // handed to `claimed` at once, so `admits` sees the permits it took, and
    // the walk ends when `claimed` returns false, when `admits` lets in no
    // processor, or at the end of the queue. Expired leases are not touched.
    static void claimReady(Database& db, double now, const std::function<bool(const QString&)>& admits,
                           const std::function<bool(MetadataClaim)>& claimed);
    // A ready job as read, not leased: its claim without a token, and the
    // attempts it had when read.
    struct ReadyJob {
        MetadataClaim claim;
        qint64 attempts = 0;
    };
    // Reads ready jobs in the claim order without leasing them, from a
    // first page of about `expected` rows, passing over the jobs `skip`
    // names (when given); the walk ends as claimReady's does. Returns false,
    // ending the walk, at a job that only claimReady can settle (one whose
    // dependency is unavailable).
    static bool readReady(Database& db, double now, qint64 expected, const std::function<bool(const QString&)>& admits,
                          const std::function<bool(const QString& sourceID, const QString& processor)>& skip,
                          const std::function<bool(ReadyJob)>& found);
    // Leases a job read by readReady under `token` for 120 s from `now`, as
    // claimReady would have, if it still waits exactly as it was read;
    // returns whether it did.
    static bool leaseReadyJob(const ReadyJob& job, const QString& token, Database& db, double now);
    // A processor's class in the claim order: properties 0, the page
    // snapshot 1, every other 2.
    static int claimClass(const QString& processor);

    // Exactly this lease still holds on a live job.
    static bool metadataLeaseMatches(const MetadataClaim& claim, Database& db, double now);

    // Stores a validated output while the lease holds; false (nothing
    // written) when it no longer does. Throws MetadataError::invalidOutput()
    // when an artifact file is missing, of another size or another digest
    // (what it wrote is undone with the caller's transaction).
    static bool publishMetadata(const MetadataOutput& output, const MetadataClaim& claim, const QString& assetDirectory, Database& db,
                        double now);
    // Whether settling a job raises the board's revision itself, or leaves
    // that to a caller that raises it once for a batch (raiseRevision).
    enum class Revision { Raise, LeaveToCaller };
    // The same with the output's stored form already made (`encoded`, as
    // MetadataOutput::validatedEncoding() gives it). With `text`, the
    // output's text segments wait in it for the end of the caller's batch.
    static bool publishMetadata(const MetadataOutput& output, const QByteArray& encoded, const MetadataClaim& claim,
                                const QString& assetDirectory, Database& db, double now, Revision revision = Revision::Raise,
                                MetadataTextBatch* text = nullptr);
    // Raises the board's revision once for the jobs settled with
    // Revision::LeaveToCaller; `updatedAt` when any of them published.
    static void raiseRevision(Database& db, std::optional<double> updatedAt);

    // How a failed extraction leaves its job.
    struct Outcome {
        MetadataJobState state = MetadataJobState::Failed;
        QString error;     // at most 512 characters
        double delay = 0;  // seconds until a retry is due
    };
    // `jitter` draws the random 0...2 s added to a back-off.
    static Outcome outcomeOf(const std::exception_ptr& error, qint64 attempts, const std::function<double()>& jitter);

    // Records the failure while the lease holds; writes nothing otherwise.
    // Returns whether a row changed.
    static bool failMetadata(const std::exception_ptr& error, const MetadataClaim& claim, Database& db, double now,
                     const std::function<double()>& jitter, Revision revision = Revision::Raise);

    // Renews the lease for 120 s from `now`; false when it no longer holds.
    static bool renewMetadataLease(const MetadataClaim& claim, Database& db, double now);
    // Puts a claimed job back in the queue (attempts stay raised).
    static void releaseMetadataLease(const MetadataClaim& claim, Database& db);

    // A user action ("refresh", "cancel", "retry", anything else resumes) on
    // the jobs of live elements; returns the sources it found.
    static QSet<QString> action(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor, const QString& action,
                                const std::optional<QString>& configuration, Database& db, double now);

    // The earliest moment a running lease or a waiting retry of a live source
    // falls due, in seconds since 1970; none when nothing is pending.
    static std::optional<double> nextDue(Database& db);

    // The stored page snapshot of a source, whatever signature it was made
    // under; none without one.
    static std::optional<MetadataOutput> metadataPreviousFetch(const QString& sourceID, Database& db);
};

} // namespace quorvel
