#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace quorvel {

// The columns of each `refs` row that a one-word page ranks, filters and
// counts by, keyed by rowid. Read back from the committed rows (never from
// the decoded records, so a row whose payload does not decode still counts
// as it does in SQL), they let the page run one full-text statement instead
// of a lookup of `refs` per match.
struct ReferenceRowFacts {
    // Kinds the page counts separately, in the order of its facets.
    static constexpr int kFacetCount = 6;
    static int facetOf(const QString& kind);
    static QString facetKind(int facet);

    bool present = false;
    QString id;
    QUuid board;
    QString kind;
    // Index among the counted kinds, or -1.
    int facet = -1;
    // The folded title, as stored.
    QString title;
    // SQLite's lower() of the full-text source column, as compared.
    QString source;
    double updated = 0;
    qint64 pending = 0;
};

// Rowids are small and dense (SQLite hands out the largest plus one), so
// they index a vector; a rowid far beyond the rows there are goes to a hash.
class ReferenceRowFactsTable {
public:
    const ReferenceRowFacts* find(qint64 rowid) const
    {
        if (rowid >= 0 && rowid < qint64(dense_.size()))
            return dense_[size_t(rowid)].present ? &dense_[size_t(rowid)] : nullptr;
        const auto it = sparse_.constFind(rowid);
        return it == sparse_.constEnd() ? nullptr : &*it;
    }
    void insert(qint64 rowid, ReferenceRowFacts facts);
    void remove(qint64 rowid);
    void removeBoard(const QUuid& board);

private:
    std::vector<ReferenceRowFacts> dense_;
    QHash<qint64, ReferenceRowFacts> sparse_;
    qint64 count_ = 0;
};

} // namespace quorvel
