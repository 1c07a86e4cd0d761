/*
 * Groups the records of each board that lie near each other and describes each group. Records are
 * split by board and sorted by id, then pairs within reach are linked and merged, nearest first,
 * in a union-find forest with a size limit. Labels steer this: groups with different labels are
 * kept apart, and a second pass joins distant records that share one. Each finished group gets its
 * reading order, dominant member, title, arrangement and relative placements. Sorting at each
 * stage keeps the result from depending on the order of distinct records in the input.
 */
#include "search/signals/reference_clusterer.h"

#include "canvas_engine/canvas_spatial_index.h"
#include "platform/uuid_text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvel {

namespace {

double area(const QRectF& r)
{
    return r.width() * r.height();
}

// Starts from the first rectangle, so the list must not be empty.
QRectF unionOf(const QList<QRectF>& rects)
{
    double minX = rects.first().left(), minY = rects.first().top();
    double maxX = rects.first().right(), maxY = rects.first().bottom();
    for (const QRectF& r : rects) {
        minX = std::min(minX, r.left());
        minY = std::min(minY, r.top());
        maxX = std::max(maxX, r.right());
        maxY = std::max(maxY, r.bottom());
    }
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

// Counts groups of sorted values, measuring from the first value of a band and not from the
// previous one, so a slow drift still opens new bands. With tolerance 10, the values 0, 8, 15, 30
// make three bands, starting at 0, 15 and 30.
int bands(QList<double> values, double tolerance)
{
    std::sort(values.begin(), values.end());
    int count = 0;
    double anchor = -std::numeric_limits<double>::infinity();
    for (double v : values) {
        if (v - anchor > tolerance) {
            ++count;
            anchor = v;
        }
    }
    return count;
}

// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. There must be
// at least one value.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// A size that is zero, negative or not finite would spoil the areas, medians and gaps computed
// later.
bool eligible(const ReferenceRecord& record)
{
    const QRectF b = record.bounds();
    return std::isfinite(b.x()) && std::isfinite(b.y()) && std::isfinite(b.width()) && std::isfinite(b.height())
        && b.width() > 0 && b.height() > 0;
}

// The records in reading order: rows of a band tall from the median height,
// left to right in a row, ties by reference id.
QList<const ReferenceRecord*> orderForReading(const QList<const ReferenceRecord*>& records)
{
    struct Keyed {
        const ReferenceRecord* record;
        QPointF centre;
        QString id;
    };
    QList<double> heights;
    heights.reserve(records.size());
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(records.size()));
    for (const ReferenceRecord* r : records) {
        const QRectF b = r->bounds();
        heights.append(b.height());
        keyed.push_back({r, b.center(), r->id()});
    }
    // Bands are counted from y = 0, not from the first record. With a median height of 100 a band
    // is 60 tall, so centres at 50 and 70 fall in rows 0 and 1. Fixed bands give the sort a
    // consistent order, which a test for "nearly the same height" would not.
    const double band = std::max(0.6 * median(heights), 40.0);
    std::stable_sort(keyed.begin(), keyed.end(), [band](const Keyed& a, const Keyed& b) {
        const double rowA = std::floor(a.centre.y() / band), rowB = std::floor(b.centre.y() / band);
        if (rowA != rowB)
            return rowA < rowB;
        if (a.centre.x() != b.centre.x())
            return a.centre.x() < b.centre.x();
        return codePointLess(a.id, b.id);
    });
    QList<const ReferenceRecord*> ordered;
    ordered.reserve(records.size());
    for (const Keyed& k : keyed)
        ordered.append(k.record);
    return ordered;
}

ReferenceCluster build(const QList<const ReferenceRecord*>& members, const std::optional<QString>& label,
                       const QHash<QString, const ReferenceRecord*>& byID)
{
    const QList<const ReferenceRecord*> ordered = orderForReading(members);
    QList<QRectF> rects;
    rects.reserve(ordered.size());
    for (const ReferenceRecord* r : ordered)
        rects.append(r->bounds());
    ReferenceCluster cluster;
    cluster.bounds = unionOf(rects);
    if (ordered.size() >= 2) {
        QList<std::pair<int, double>> areas;
        for (int i = 0; i < rects.size(); ++i)
            areas.append({i, area(rects[i])});
        std::stable_sort(areas.begin(), areas.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        // The largest member is the hero only when it clearly dominates: areas of 300 and 200
        // qualify, 290 and 200 do not.
        if (areas[0].second >= 1.5 * areas[1].second)
            cluster.heroID = ordered[areas[0].first]->id();
    }
    if (label) {
        // The label's record is no member of the group, so it is looked up among all records. If
        // it is absent, has no note text or only blanks, the title stays unset.
        const auto it = byID.constFind(*label);
        if (it != byID.constEnd()) {
            if (const std::optional<QString> text = (*it)->noteText()) {
                const QString title = text->trimmed().left(80);
                if (!title.isEmpty())
                    cluster.title = title;
            }
        }
    }
    // The id comes from the smallest element id, so rearranging the same members on the board does
    // not change it.
    QString smallest;
    for (const ReferenceRecord* r : ordered) {
        const QString id = uuidText(r->elementID);
        if (smallest.isEmpty() || codePointLess(id, smallest))
            smallest = id;
    }
    cluster.id = QStringLiteral("cluster:") + smallest;
    cluster.boardID = ordered.first()->boardID;
    cluster.labelID = label;
    for (const ReferenceRecord* r : ordered)
        cluster.memberIDs.append(r->id());
    cluster.arrangement = ReferenceClusterer::arrangement(rects);
    const QRectF& b = cluster.bounds;
    for (int i = 0; i < ordered.size(); ++i) {
        const QRectF& r = rects[i];
        ReferenceCluster::Placement p;
        p.id = cluster.memberIDs[i];
        // Positions and sizes are fractions of the group's bounds. In bounds starting at 100 and
        // 400 wide, a member at 200 that is 100 wide gets x 0.25 and width 0.25. The divisor is at
        // least 1.
        p.x = (r.left() - b.left()) / std::max(b.width(), 1.0);
        p.y = (r.top() - b.top()) / std::max(b.height(), 1.0);
        p.width = r.width() / std::max(b.width(), 1.0);
        p.height = r.height() / std::max(b.height(), 1.0);
        p.role = cluster.heroID == p.id ? QStringLiteral("hero") : QStringLiteral("supporting");
        cluster.placements.append(p);
    }
    return cluster;
}

// Expects members of a single board, already sorted: their positions serve as node numbers and
// break ties. Proximity merges run before label merges, so nearby records get the first claim on
// the limited space in a group.
QList<ReferenceCluster> clusterBoard(const QList<const ReferenceRecord*>& members, const QHash<QString, QString>& labelOf,
                                     const QHash<QString, const ReferenceRecord*>& byID, double close, double aligned)
{
    const int n = static_cast<int>(members.size());
    QList<QRectF> rects;
    rects.reserve(n);
    CanvasSpatialIndex spatial;
    QHash<QUuid, int> indexOf;
    indexOf.reserve(n);
    for (int i = 0; i < n; ++i) {
        rects.append(members[i]->bounds());
        spatial.insert(members[i]->elementID, CanvasRect::from(rects[i]));
        indexOf.insert(members[i]->elementID, i);
    }
    struct Pair {
        int a;
        int b;
        double distance;
    };
    std::vector<Pair> pairs;
    QSet<qint64> seen;
    for (int i = 0; i < n; ++i) {
        // The search must reach at least as far as link() can accept, hence the factor and the
        // minimum. With close 0.5 and aligned 1, a 200 × 200 record searches 300 around itself and
        // a 40 × 40 one searches 120. link() makes the real decision.
        const double margin = std::max(1.5 * std::max(close, aligned) * std::min(std::sqrt(area(rects[i])), 600.0), 120.0);
        for (const QUuid& found : spatial.query(CanvasRect::from(rects[i]).grownBy(margin))) {
            const int j = indexOf.value(found, -1);
            if (j < 0 || j == i)
                continue;
            const int a = std::min(i, j), b = std::max(i, j);
            // Both records may find each other, so the ordered pair is the key. As b < n, keys
            // cannot collide: with n = 10, the pair 2 and 7 gives 27. The 64-bit type keeps the
            // product from overflowing.
            const qint64 key = qint64(a) * n + b;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            if (const std::optional<double> d = ReferenceClusterer::link(rects[i], rects[j], close, aligned))
                pairs.push_back({a, b, *d});
        }
    }
    // Order matters because the size limit and the labels can refuse a later merge. Ties go by
    // index, which leaves no two pairs equal.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
        if (x.distance != y.distance)
            return x.distance < y.distance;
        if (x.a != y.a)
            return x.a < y.a;
        return x.b < y.b;
    });
    std::vector<int> parent(n), size(n, 1);
    // Starts as each record's own label; after merges only the entry at a group's root counts.
    std::vector<std::optional<QString>> lab(n);
    for (int i = 0; i < n; ++i) {
        parent[i] = i;
        const auto it = labelOf.constFind(members[i]->id());
        if (it != labelOf.constEnd())
            lab[i] = *it;
    }
    auto find = [&](int x) {
        while (parent[x] != x) {
            // Points the node at its grandparent on the way up, which keeps later searches short.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    // Both arguments must be distinct roots. The label of `ra` wins, and `fallback` fills in when
    // it has none.
    auto merge = [&](int ra, int rb, const std::optional<QString>& fallback) {
        parent[rb] = ra;
        size[ra] += size[rb];
        if (!lab[ra])
            lab[ra] = fallback;
    };
    for (const Pair& pair : pairs) {
        const int ra = find(pair.a), rb = find(pair.b);
        // A refused pair is dropped, not retried, but either group can still grow through other
        // pairs.
        if (ra == rb || size[ra] + size[rb] > ReferenceClusterer::kMaxMembers)
            continue;
        // An unlabelled group may join either side and takes on its label, after which it refuses
        // groups with another one.
        if (lab[ra] && lab[rb] && *lab[ra] != *lab[rb])
            continue;
        merge(ra, rb, lab[rb]);
    }
    // Joins records of one label whatever their distance. Each is tried only against the group of
    // the label's first record, so when that is full a label can end up with several clusters.
    QHash<QString, int> firstOfLabel;
    for (int u = 0; u < n; ++u) {
        const auto it = labelOf.constFind(members[u]->id());
        if (it == labelOf.constEnd())
            continue;
        const auto first = firstOfLabel.constFind(*it);
        if (first == firstOfLabel.constEnd()) {
            firstOfLabel.insert(*it, u);
            continue;
        }
        const int ra = find(*first), rb = find(u);
        if (ra == rb || size[ra] + size[rb] > ReferenceClusterer::kMaxMembers)
            continue;
        merge(ra, rb, *it);
    }
    std::map<int, QList<int>> components;
    for (int i = 0; i < n; ++i)
        components[find(i)].append(i);
    QList<ReferenceCluster> result;
    for (const auto& [root, indices] : components) {
        QList<const ReferenceRecord*> group;
        group.reserve(indices.size());
        for (int i : indices)
            group.append(members[i]);
        result.append(build(group, lab[root], byID));
    }
    return result;
}

} // namespace

std::optional<double> ReferenceClusterer::link(const QRectF& a, const QRectF& b, double close, double aligned)
{
    // Records nested in each other are not linked directly, though they can still meet in a group
    // through a third one.
    if (rectEncloses(a, b) || rectEncloses(b, a))
        return std::nullopt;
    // The gap along each axis, 0 where the rectangles overlap on it.
    const double gx = std::max(0.0, std::max(a.left() - b.right(), b.left() - a.right()));
    const double gy = std::max(0.0, std::max(a.top() - b.bottom(), b.top() - a.bottom()));
    // Gaps are measured against the smaller record's side, held within 40…600. A gap of 50 between
    // a 100 × 100 and a 300 × 300 record gives 0.5.
    const double d = std::clamp(std::min(std::sqrt(area(a)), std::sqrt(area(b))), 40.0, 600.0);
    const double e = std::hypot(gx, gy) / d;
    if (e <= close)
        return e;
    const double vertical = std::max(0.0, std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()));
    // Side by side with at least half the smaller height shared, the `aligned` limit applies
    // instead. Heights of 100 and 200 sharing 60 pass with 0.6. The vertical gap is then 0, so the
    // value returned is on the same scale as above.
    if (vertical / std::max(std::min(a.height(), b.height()), 1.0) >= 0.5 && gx / d <= aligned)
        return gx / d;
    const double horizontal = std::max(0.0, std::min(a.right(), b.right()) - std::max(a.left(), b.left()));
    if (horizontal / std::max(std::min(a.width(), b.width()), 1.0) >= 0.5 && gy / d <= aligned)
        return gy / d;
    return std::nullopt;
}

// Sorts pointers, so each record is copied just once, into its final place.
QList<ReferenceRecord> ReferenceClusterer::readingOrder(const QList<ReferenceRecord>& records)
{
    QList<const ReferenceRecord*> pointers;
    pointers.reserve(records.size());
    for (const ReferenceRecord& r : records)
        pointers.append(&r);
    QList<ReferenceRecord> ordered;
    ordered.reserve(records.size());
    for (const ReferenceRecord* r : orderForReading(pointers))
        ordered.append(*r);
    return ordered;
}

QString ReferenceClusterer::arrangement(const QList<QRectF>& rects)
{
    const int n = static_cast<int>(rects.size());
    if (n < 2)
        return QStringLiteral("single");
    double overlap = 0;
    int pairCount = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            ++pairCount;
            const QRectF inter = rects[i].intersected(rects[j]);
            const double smaller = std::min(area(rects[i]), area(rects[j]));
            if (!inter.isEmpty() && smaller > 0)
                overlap += area(inter) / smaller;
        }
    }
    // The mean over all pairs, each measured against its smaller rectangle. Among three records,
    // one fully covered pair gives 1/3 and already makes a stack. This is tested first because
    // piled records would also pass as a row.
    if (overlap / pairCount > 0.3)
        return QStringLiteral("stack");
    QList<double> heights, widths, midX, midY;
    for (const QRectF& r : rects) {
        heights.append(r.height());
        widths.append(r.width());
        midX.append(r.center().x());
        midY.append(r.center().y());
    }
    const double mh = median(heights), mw = median(widths);
    const auto [minY, maxY] = std::minmax_element(midY.begin(), midY.end());
    // Centres spread over no more than half the median height form a row. A group that would also
    // pass as a column is called a row.
    if (*maxY - *minY <= 0.5 * mh)
        return QStringLiteral("row");
    const auto [minX, maxX] = std::minmax_element(midX.begin(), midX.end());
    if (*maxX - *minX <= 0.5 * mw)
        return QStringLiteral("column");
    const int r = bands(midY, 0.5 * mh), c = bands(midX, 0.5 * mw);
    // At least 60% of the cells must be filled: 3 × 3 bands need 6 records, since 5.4 is the
    // limit.
    if (r >= 2 && c >= 2 && r * c * 0.6 <= n)
        return QStringLiteral("grid");
    return QStringLiteral("scattered");
}

QList<ReferenceCluster> ReferenceClusterer::clusters(const QList<ReferenceRecord>& records,
                                                     const QList<ReferenceLabelGraph::Edge>& edges, double close,
                                                     double aligned)
{
    QHash<QString, QString> labelOf;
    QSet<QString> labelIDs;
    for (const ReferenceLabelGraph::Edge& edge : edges) {
        // If a reference has several edges, the last one decides its label.
        labelOf.insert(edge.reference, edge.label);
        labelIDs.insert(edge.label);
    }
    // Pointers into `records` throughout: a record is large, and a board of
    // thousands would otherwise be copied several times over.
    QHash<QString, const ReferenceRecord*> byID;
    byID.reserve(records.size());
    for (const ReferenceRecord& r : records) {
        const QString id = r.id();
        // The first record with an id wins, also for the label lookup in build().
        if (!byID.contains(id))
            byID.insert(id, &r);
    }
    std::map<QString, QList<std::pair<QString, const ReferenceRecord*>>, bool (*)(const QString&, const QString&)> boards(
        codePointLess);
    for (const ReferenceRecord& r : records) {
        const QString id = r.id();
        // Labels are kept out of the groups they name but remain in `byID` for their titles.
        if (r.fields.value(QStringLiteral("container.kind")) == QLatin1String("inbox") || labelIDs.contains(id) || !eligible(r))
            continue;
        boards[uuidText(r.boardID)].append({id, &r});
    }
    QList<ReferenceCluster> result;
    for (auto& [board, keyed] : boards) {
        // Gives each member a position that depends on its id, which the tie-breaks in
        // clusterBoard() build on.
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return codePointLess(a.first, b.first); });
        QList<const ReferenceRecord*> members;
        members.reserve(keyed.size());
        for (const auto& entry : std::as_const(keyed))
            members.append(entry.second);
        result.append(clusterBoard(members, labelOf, byID, close, aligned));
    }
    std::sort(result.begin(), result.end(),
        [](const ReferenceCluster& a, const ReferenceCluster& b) { return codePointLess(a.id, b.id); });
    return result;
}

} // namespace quorvel
