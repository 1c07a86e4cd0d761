/*
 * Turns scored hits into extra results drawn from the clusters those hits belong to. It maps
 * member ids to clusters, ranks a copy of the hits and walks the best topHits of them, so a
 * cluster is credited to its strongest hit.
 */
#include "ai/read/reference_group_expansion.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quorvel {

QList<ReferenceGroupExpansion::Addition> ReferenceGroupExpansion::expand(const QList<std::pair<QString, double>>& hits,
                                                                         const QList<ReferenceCluster>& clusters,
                                                                         int topHits, double factor)
{
    QHash<QString, qsizetype> groupOf;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        for (const QString& id : clusters[i].memberIDs)
            groupOf.insert(id, i);
    }
    // Built from the whole hit list before the cut, so a hit ranked below topHits is not returned
    // again as an addition.
    QSet<QString> hitIDs;
    for (const auto& hit : hits)
        hitIDs.insert(hit.first);
    QList<std::pair<QString, double>> ordered = hits;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    // A negative topHits counts as zero and gives no additions.
    if (topHits < ordered.size())
        ordered.resize(std::max(0, topHits));

    QList<Addition> additions;
    QSet<QString> expanded;
    for (const auto& [hitID, score] : ordered) {
        const auto group = groupOf.constFind(hitID);
        if (group == groupOf.cend())
            continue;
        const ReferenceCluster& cluster = clusters[*group];
        if (expanded.contains(cluster.id))
            continue;
        expanded.insert(cluster.id);
        for (const QString& member : cluster.memberIDs) {
            // With factor 0.5, a hit scored 0.8 brings in its fellow members at 0.4.
            if (!hitIDs.contains(member))
                additions.append(Addition{member, score * factor, hitID, cluster.title});
        }
    }
    return additions;
}

} // namespace quorvel
