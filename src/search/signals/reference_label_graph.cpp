/*
 * Links short notes to the references they label, by section name or by position on the board.
 * edges() separates the labels from the other records, finds the neighbours of each label through
 * a spatial index and has association() score each pair. It keeps the strongest edge per
 * reference, then lets the edges of explicitEdges() replace those found by position. Ties are
 * settled by code-point order of the ids, so hash order does not show in the result.
 */
#include "search/signals/reference_label_graph.h"

#include "canvas_engine/canvas_spatial_index.h"
#include "values/canonical_text.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// association() divides by widths and heights and takes the root of an area, so empty, negative,
// infinite and NaN rectangles have to be turned away first.
bool usable(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height())
        && r.width() > 0 && r.height() > 0;
}

std::optional<QString> labelText(const ReferenceRecord& record)
{
    const std::optional<QString> text = record.noteText();
    if (!text)
        return std::nullopt;
    return text->trimmed();
}

} // namespace

bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates (code points above U+FFFF) sort after every BMP unit.
        const bool xs = x >= 0xD800 && x <= 0xDFFF;
        const bool ys = y >= 0xD800 && y <= 0xDFFF;
        // Just one of the two units is a surrogate here, so a comes first exactly when the
        // surrogate is in b. U+FF5E thus sorts before U+1F600, although the latter's first unit,
        // 0xD83D, is the smaller number.
        if (xs != ys)
            return ys;
        return x < y;
    }
    // A text sorts after its own prefix, and equal texts give false, as std::sort requires of a
    // comparison.
    return a.size() < b.size();
}

bool ReferenceLabelGraph::isLabel(const ReferenceRecord& record)
{
    const std::optional<QString> text = labelText(record);
    if (!text || text->isEmpty() || graphemeCount(*text) > 160)
        return false;
    // A note the AI placed in a section under another name is one of that
    // section's items however short it is: read as a label, it would be the
    // heading of nothing and drop out of the section it was put in.
    const auto section = record.fields.constFind(QStringLiteral("quorvel.section"));
    if (section != record.fields.constEnd() && text->toLower() != section.value().trimmed().toLower())
        return false;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    if (text->split(spaces, Qt::SkipEmptyParts).size() > 20)
        return false;
    // Empty parts are skipped, so blank lines between two lines of text do not use up the limit of
    // three.
    return text->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() <= 3;
}

// Gives the weight and relation of one pair, or nothing if the note does not label the candidate.
// Enclosure is settled first and never falls through to the distance score; after that the weight
// depends on the gap, the candidate's size and the side on which the label lies.
std::optional<std::pair<double, QString>> ReferenceLabelGraph::association(const ReferenceRecord& label,
                                                                           const ReferenceRecord& candidate)
{
    if (label.isInWaitingRoom() || candidate.isInWaitingRoom() || label.boardID != candidate.boardID)
        return std::nullopt;
    const QRectF l = label.bounds();
    const QRectF r = candidate.bounds();
    if (!usable(l) || !usable(r))
        return std::nullopt;
    const double areaL = l.width() * l.height();
    const double areaR = r.width() * r.height();
    // A label region may cover at most 4,000,000 square units, such as 2000 by 2000, and the
    // candidate must fill less than 80% of it. A pair that fails either test gets no edge, however
    // close the two are.
    if (rectEncloses(l, r)) {
        if (areaL <= 4'000'000 && areaR < 0.8 * areaL)
            return std::pair(0.95, QStringLiteral("Inside label region"));
        return std::nullopt;
    }
    if (rectEncloses(r, l))
        return std::nullopt;
    // The gap on an axis is zero where the two extents overlap, so d is the straight distance
    // between the nearest edges or corners.
    const double gx = std::max(0.0, std::max(l.left() - r.right(), r.left() - l.right()));
    const double gy = std::max(0.0, std::max(l.top() - r.bottom(), r.top() - l.bottom()));
    const double d = std::hypot(gx, gy);
    // Side of a square with the candidate's area, kept within 140 to 450, so larger references can
    // be labelled from further away.
    const double s = std::clamp(std::sqrt(areaR), 140.0, 450.0);
    if (d > std::min(2.5 * s, 900.0))
        return std::nullopt;
    // Shared extent as a part of the smaller side: a narrow caption wholly under a wide picture
    // has h = 1. The v below does the same for heights.
    const double h = std::max(0.0, std::min(l.right(), r.right()) - std::max(l.left(), r.left()))
        / std::min(l.width(), r.width());
    const double v = std::max(0.0, std::min(l.bottom(), r.bottom()) - std::max(l.top(), r.top()))
        / std::min(l.height(), r.height());
    // Headings above count most, then notes to the left, then other aligned positions such as a
    // caption below. Placements with under a quarter of shared extent on both axes keep 0.5.
    double m = 0.5;
    if (l.bottom() <= r.top() && h >= 0.25)
        m = 1.0;
    else if (l.right() <= r.left() && v >= 0.25)
        m = 0.9;
    else if (std::max(h, v) >= 0.25)
        m = 0.7;
    // A 200 by 40 label lying 20 above a 200 by 200 picture of the same left edge has d = 20, s =
    // 200 and m = 1, so w = exp(-0.1), about 0.90.
    double w = std::exp(-d / s) * m;
    // Rectangles that only share an edge count as intersecting.
    const bool intersects = l.left() <= r.right() && r.left() <= l.right() && l.top() <= r.bottom() && r.top() <= l.bottom();
    // A label touching the top edge of a picture falls from 1 to 0.5 and stays, while a corner
    // contact with little shared extent falls from 0.5 to 0.25 and is dropped below.
    if (intersects)
        w /= 2;
    // Even with m = 1 the weight passes this floor only up to a distance of about 1.14 s.
    if (w < 0.32)
        return std::nullopt;
    return std::pair(w, QStringLiteral("Nearby label"));
}

// Groups the records by board and section name, then links each group's heading to its members.
// The heading is the first note whose text equals the section name, ignoring case and outer
// blanks; a group without one gives no edges.
QList<ReferenceLabelGraph::Edge> ReferenceLabelGraph::explicitEdges(const QList<ReferenceRecord>& records)
{
    QList<QPair<QString, QList<int>>> groups; // key "board|section" in first-seen order
    QHash<QString, int> groupIndex;
    for (int i = 0; i < records.size(); ++i) {
        const auto it = records[i].fields.constFind(QStringLiteral("quorvel.section"));
        if (it == records[i].fields.constEnd())
            continue;
        // The board is part of the key, so equally named sections on two boards stay apart.
        const QString key = records[i].boardID.toString() + QLatin1Char('|') + it.value().trimmed().toLower();
        auto found = groupIndex.constFind(key);
        if (found == groupIndex.constEnd()) {
            groupIndex.insert(key, static_cast<int>(groups.size()));
            groups.append({key, {i}});
        } else {
            groups[*found].second.append(i);
        }
    }
    QList<Edge> result;
    for (const auto& group : groups) {
        const QString section = records[group.second.first()].fields.value(QStringLiteral("quorvel.section")).trimmed().toLower();
        std::optional<int> heading;
        for (int i : group.second) {
            if (isLabel(records[i]) && labelText(records[i])->toLower() == section) {
                heading = i;
                break;
            }
        }
        if (!heading)
            continue;
        const ReferenceRecord& head = records[*heading];
        for (int i : group.second) {
            // Other labels in the group, including a second note with the heading's text, are not
            // labelled themselves.
            if (records[i].id() == head.id() || isLabel(records[i]))
                continue;
            result.append({head.boardID, head.id(), records[i].id(), 1.0, QStringLiteral("Section")});
        }
    }
    return result;
}

QList<ReferenceLabelGraph::Edge> ReferenceLabelGraph::edges(const QList<ReferenceRecord>& records)
{
    QList<int> labels;
    for (int i = 0; i < records.size(); ++i) {
        if (isLabel(records[i]))
            labels.append(i);
    }
    // No section edges are lost by leaving here, since explicitEdges() also needs a label as
    // heading.
    if (labels.isEmpty())
        return {};
    // Labels are never candidates of another label, so only the other
    // records are indexed: on a board of short notes most records are
    // labels, and each label's neighbourhood would otherwise be mostly them.
    CanvasSpatialIndex spatial;
    QHash<QUuid, int> byElement;
    std::vector<int> recordOfHandle; // handles are handed out in insertion order
    QSet<int> labelSet(labels.begin(), labels.end());
    for (int i = 0; i < records.size(); ++i) {
        // Only the first record of an element can be indexed, even if that one turns out to be a
        // label or to have unusable bounds.
        if (byElement.contains(records[i].elementID))
            continue;
        byElement.insert(records[i].elementID, i);
        const QRectF b = records[i].bounds();
        if (usable(b) && !labelSet.contains(i)) {
            spatial.insert(records[i].elementID, CanvasRect::from(b));
            // Must stay paired with the insert above: one entry more or less would make the later
            // handles point at the wrong records.
            recordOfHandle.push_back(i);
        }
    }
    std::vector<int> near;
    QHash<QString, Edge> best;
    for (int li : labels) {
        const ReferenceRecord& label = records[li];
        const QRectF lb = label.bounds();
        if (!usable(lb))
            continue;
        const QString labelID = label.id();
        QList<Edge> found;
        near.clear();
        // 900 is the greatest distance association() accepts, so a smaller margin here could hide
        // valid candidates.
        spatial.queryHandles(CanvasRect::from(lb).grownBy(900), near);
        for (int handle : near) {
            const int ri = recordOfHandle[static_cast<std::size_t>(handle)];
            const ReferenceRecord& record = records[ri];
            const QString recordID = record.id();
            if (recordID == labelID || labelSet.contains(ri))
                continue;
            if (const auto association = ReferenceLabelGraph::association(label, record))
                found.append({label.boardID, labelID, recordID, association->first, association->second});
        }
        // Heaviest first, with ties settled by id, so that the cut to 64 edges per label drops the
        // weakest.
        std::sort(found.begin(), found.end(), [](const Edge& a, const Edge& b) {
            if (a.weight != b.weight)
                return a.weight > b.weight;
            return codePointLess(a.reference, b.reference);
        });
        if (found.size() > 64)
            found.resize(64);
        for (const Edge& edge : found) {
            auto it = best.find(edge.reference);
            if (it == best.end())
                best.insert(edge.reference, edge);
            else if (edge.weight > it->weight || (edge.weight == it->weight && codePointLess(edge.label, it->label)))
                *it = edge;
        }
    }
    // Inserted last, so a section edge replaces any edge found by position, whatever its weight.
    const QList<Edge> sections = explicitEdges(records);
    for (const Edge& edge : sections)
        best.insert(edge.reference, edge);
    QList<Edge> result = best.values();
    std::sort(result.begin(), result.end(),
        [](const Edge& a, const Edge& b) { return codePointLess(a.reference, b.reference); });
    return result;
}

} // namespace quorvel
