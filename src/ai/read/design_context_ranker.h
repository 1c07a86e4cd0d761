#pragma once

#include "search/signals/reference_clusterer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace quorvel {

// One group of references with the score and reasons of a design request.
struct RankedCluster {
    ReferenceCluster cluster;
    double score = 0;
    QStringList why;
    bool selected = false;

    friend bool operator==(const RankedCluster&, const RankedCluster&) = default;
};

// Orders the groups a designer placed together by how well they answer one
// request: search hits, heading words, the user's selection and open boards.
class DesignContextRanker {
public:
    DesignContextRanker() = delete;

    static constexpr int kSummedMembers = 5;
    static constexpr double kCoverageWeight = 0.35;
    static constexpr double kHeadingBonus = 0.6;
    static constexpr double kOpenBoardFactor = 1.25;

    static QList<RankedCluster> rank(const QList<ReferenceCluster>& clusters, const QHash<QString, double>& hits,
                                     const QSet<QString>& anchors, const QStringList& keywords,
                                     const QSet<QUuid>& openBoards);
};

} // namespace quorvel
