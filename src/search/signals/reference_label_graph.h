#pragma once

#include "search/types/reference_record.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace quorvel {

// Which short note labels which reference on a board: a section heading, a
// note enclosing references, or a caption close by. Pure functions.
class ReferenceLabelGraph {
public:
    ReferenceLabelGraph() = delete;

    struct Edge {
        QUuid board;
        QString label;     // id of the labelling note
        QString reference; // id of the labelled reference
        double weight = 0;
        QString relation;  // "Section", "Inside label region", "Nearby label"
    };

    // At most one edge per reference, sorted by reference id.
    static QList<Edge> edges(const QList<ReferenceRecord>& records);
    static QList<Edge> explicitEdges(const QList<ReferenceRecord>& records);
    static bool isLabel(const ReferenceRecord& record);
    static std::optional<std::pair<double, QString>> association(const ReferenceRecord& label,
                                                                 const ReferenceRecord& candidate);
};

// Code-point order of two texts (QString compares UTF-16 units).
bool codePointLess(const QString& a, const QString& b);

} // namespace quorvel
