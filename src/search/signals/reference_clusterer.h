#pragma once

#include "search/signals/reference_label_graph.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// A group of references placed together on one board.
struct ReferenceCluster {
    struct Placement {
        QString id;
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        QString role; // "hero" or "supporting"
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    QString id;
    QUuid boardID;
    std::optional<QString> title;
    std::optional<QString> labelID;
    QStringList memberIDs;
    std::optional<QString> heroID;
    QString arrangement;
    QRectF bounds;
    QList<Placement> placements;

    friend bool operator==(const ReferenceCluster&, const ReferenceCluster&) = default;
};

// Finds the groups a user formed on a board: rows, columns, heaps, grids and
// everything one note labels. Pure functions.
class ReferenceClusterer {
public:
    ReferenceClusterer() = delete;
    static constexpr int kMaxMembers = 40;

    static QList<ReferenceCluster> clusters(const QList<ReferenceRecord>& records,
                                            const QList<ReferenceLabelGraph::Edge>& edges, double close,
                                            double aligned);
    static QList<ReferenceRecord> readingOrder(const QList<ReferenceRecord>& records);
    static std::optional<double> link(const QRectF& a, const QRectF& b, double close, double aligned);
    static QString arrangement(const QList<QRectF>& rects);
};

} // namespace quorvel
