/*
 * Keeps row facts by rowid, in a vector for rowids within a limit that grows with the rows held
 * and in a hash for the rest, and turns counted kinds into facet numbers and back. An insert picks
 * the store by that limit. Removal from the vector empties the slot without shortening it, so
 * other rowids keep their places. The shared row count feeds back into the limit.
 */
#include "search/index/reference_row_facts.h"

#include <QStringList>

#include <algorithm>

namespace quorvel {

namespace {

const QStringList& facetKinds()
{
    // The position is the facet number: "note" is 0, "font" is 5, and a kind not listed gives -1.
    static const QStringList kinds = {QStringLiteral("note"), QStringLiteral("image"), QStringLiteral("palette"),
        QStringLiteral("link"), QStringLiteral("video"), QStringLiteral("font")};
    return kinds;
}

} // namespace

int ReferenceRowFacts::facetOf(const QString& kind)
{
    return static_cast<int>(facetKinds().indexOf(kind));
}

QString ReferenceRowFacts::facetKind(int facet)
{
    return facetKinds().at(facet);
}

void ReferenceRowFactsTable::insert(qint64 rowid, ReferenceRowFacts facts)
{
    facts.present = true;
    // Dense up to a few times the rows held, so a stray large rowid cannot
    // make the vector huge.
    const qint64 limit = std::max<qint64>(4 * (count_ + 1), 1 << 16);
    if (rowid >= 0 && rowid < limit) {
        if (rowid >= qint64(dense_.size()))
            dense_.resize(size_t(rowid) + 1);
        // Replacing a row that is present must not count it twice.
        if (!dense_[size_t(rowid)].present)
            ++count_;
        dense_[size_t(rowid)] = std::move(facts);
        return;
    }
    if (!sparse_.contains(rowid))
        ++count_;
    sparse_.insert(rowid, std::move(facts));
}

void ReferenceRowFactsTable::remove(qint64 rowid)
{
    if (rowid >= 0 && rowid < qint64(dense_.size())) {
        if (dense_[size_t(rowid)].present) {
            dense_[size_t(rowid)] = {};
            --count_;
        }
        return;
    }
    count_ -= sparse_.remove(rowid) ? 1 : 0;
}

void ReferenceRowFactsTable::removeBoard(const QUuid& board)
{
    for (ReferenceRowFacts& facts : dense_) {
        if (facts.present && facts.board == board) {
            facts = {};
            --count_;
        }
    }
    count_ -= sparse_.removeIf([&](const auto& entry) { return entry.value().board == board; });
}

} // namespace quorvel
