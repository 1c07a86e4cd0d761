#pragma once

#include "ai/collect/staged_candidate.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quorvel {

// The collect tool's store of web candidates: collections under a staging
// id, each owned by the connection that collected it and kept for an hour,
// the whole held under a byte budget (image and thumbnail bytes). Memory
// only; main thread only.
class CandidateStaging {
public:
    static constexpr qint64 kBudget = 314'572'800; // 300 MiB
    static constexpr double kLifetime = 3600;

    struct Entry {
        QDateTime expires;
        QString owner; // connection id of the request that collected it
        QList<StagedCandidate> candidates;
    };

    explicit CandidateStaging(qint64 budget = kBudget)
        : budget_(budget)
    {
    }

    qint64 budget() const { return budget_; }
    void setBudget(qint64 bytes) { budget_ = bytes; }

    // "stg_" and 16 lower-case hexadecimal digits from a new random UUID.
    static QString newStagingID();
    static qint64 bytesOf(const StagedCandidate& candidate);
    // The candidates, largest dropped first, until their bytes fit `budget`;
    // the order of the rest is kept.
    static QList<StagedCandidate> withinBudget(QList<StagedCandidate> candidates, qint64 budget);

    // Removes expired entries, then the earliest-expiring ones while the
    // store is over its budget.
    void prune(const QDateTime& now);
    qint64 stagedTotal() const;
    qint64 stagedBytes() const { return stagedBytes_; }
    void stage(const QString& stagingID, Entry entry);
    // The staged candidate of that id while its entry lives, for the
    // connection that collected it only.
    std::optional<StagedCandidate> candidate(const QString& candidateID, const QString& owner, const QDateTime& now) const;
    const Entry* entry(const QString& stagingID) const;
    void clear();
    qsizetype count() const { return entries_.size(); }

private:
    QList<std::pair<QString, Entry>> entries_; // in the order staged
    qint64 stagedBytes_ = 0;
    qint64 budget_;
};

} // namespace quorvel
