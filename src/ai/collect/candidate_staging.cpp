/*
 * Keeps collected candidates in memory by staging id and hands one back only to its owner and
 * before it expires. stage adds an entry without touching the byte count; prune drops what is
 * expired or over budget and recounts, so stagedBytes is current after a prune. withinBudget trims
 * a list on its own and does not use the store.
 */
#include "ai/collect/candidate_staging.h"

#include <QUuid>

#include <algorithm>

namespace quorvel {

QString CandidateStaging::newStagingID()
{
    // Id128 writes 32 hexadecimal digits without braces or dashes, and the first half is used.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower();
    return QStringLiteral("stg_") + hex.left(16);
}

qint64 CandidateStaging::bytesOf(const StagedCandidate& candidate)
{
    return (candidate.data ? candidate.data->size() : 0) + (candidate.thumbnail ? candidate.thumbnail->size() : 0);
}

QList<StagedCandidate> CandidateStaging::withinBudget(QList<StagedCandidate> candidates, qint64 budget)
{
    qint64 total = 0;
    for (const StagedCandidate& candidate : candidates)
        total += bytesOf(candidate);
    while (total > budget && !candidates.isEmpty()) {
        // Of equally large candidates the first is dropped.
        const auto largest = std::max_element(candidates.begin(), candidates.end(),
            [](const StagedCandidate& a, const StagedCandidate& b) { return bytesOf(a) < bytesOf(b); });
        total -= bytesOf(*largest);
        candidates.erase(largest);
    }
    return candidates;
}

qint64 CandidateStaging::stagedTotal() const
{
    qint64 total = 0;
    for (const auto& [id, entry] : entries_) {
        for (const StagedCandidate& candidate : entry.candidates)
            total += bytesOf(candidate);
    }
    return total;
}

void CandidateStaging::prune(const QDateTime& now)
{
    entries_.removeIf([&](const std::pair<QString, Entry>& item) { return item.second.expires <= now; });
    stagedBytes_ = stagedTotal();
    // Whole entries go, never single candidates. Even the last entry is removed if it alone is
    // over budget.
    while (stagedBytes_ > budget_ && !entries_.isEmpty()) {
        qsizetype earliest = 0;
        for (qsizetype i = 1; i < entries_.size(); ++i) {
            if (entries_[i].second.expires < entries_[earliest].second.expires)
                earliest = i;
        }
        entries_.removeAt(earliest);
        stagedBytes_ = stagedTotal();
    }
}

void CandidateStaging::stage(const QString& stagingID, Entry entry)
{
    // Staging an id again replaces its entry and moves it to the end.
    entries_.removeIf([&](const std::pair<QString, Entry>& item) { return item.first == stagingID; });
    entries_.append({ stagingID, std::move(entry) });
}

// The pointer is good until the entries next change.
const CandidateStaging::Entry* CandidateStaging::entry(const QString& stagingID) const
{
    for (const auto& [id, entry] : entries_) {
        if (id == stagingID)
            return &entry;
    }
    return nullptr;
}

std::optional<StagedCandidate> CandidateStaging::candidate(const QString& candidateID, const QString& owner, const QDateTime& now) const
{
    // The id starts with its staging id: "stg_0a1b_3" gives the entry "stg_0a1b".
    const QStringList pieces = candidateID.split(u'_', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const Entry* found = entry(pieces[0] + u'_' + pieces[1]);
    // An unknown, expired or foreign entry gives the same empty answer, so a caller cannot tell
    // that another owner's entry exists.
    if (!found || found->expires <= now || found->owner != owner)
        return std::nullopt;
    for (const StagedCandidate& candidate : found->candidates) {
        if (candidate.id == candidateID)
            return candidate;
    }
    return std::nullopt;
}

void CandidateStaging::clear()
{
    entries_.clear();
    stagedBytes_ = 0;
}

} // namespace quorvel
