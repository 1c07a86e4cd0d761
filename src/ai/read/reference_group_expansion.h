#pragma once

#include "search/signals/reference_clusterer.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quorvel {

// Widens a search result by the other members of the strongest hits'
// groups, each scored relative to the hit that brought it in.
class ReferenceGroupExpansion {
public:
    ReferenceGroupExpansion() = delete;

    struct Addition {
        QString id;
        double score = 0;
        QString withID;
        std::optional<QString> heading;
        friend bool operator==(const Addition&, const Addition&) = default;
    };

    static QList<Addition> expand(const QList<std::pair<QString, double>>& hits,
                                  const QList<ReferenceCluster>& clusters, int topHits, double factor);
};

} // namespace quorvel
