/*
 * Keeps a board's elements searchable by place, publishes which of them show in the viewport, and
 * steps drags whose final layout leaves through a callback. configure builds the shared lookups
 * (elements by id, stacking places, spatial index, turned boxes), and the visibility refresh reads
 * them together with viewport and selection. A drag runs begin, then update as the pointer moves,
 * then update with `ended` set. In between, frame writes the moving rectangles into the index and
 * the geometry nodes, so hit tests and culling follow the motion. The committed list returns
 * through configure, which lets the motion settle if it recognises it. Nothing is listed as
 * visible until updateViewport has set an area.
 */
#include "canvas_engine/canvas_interaction.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_id_order.h"
#include "platform/clock.h"
#include "platform/logging.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// Rotations smaller than this (degrees) count as none.
constexpr double rotationThreshold = 0.0001;
// A drag whose plan touches at most this many rectangles gets its first
// frame inside the pointer event, so the cards follow the pointer at once.
constexpr std::size_t immediateFrameLimit = 64;

constexpr double degreesToRadians = M_PI / 180.0;

// Margin around a turned box in the rotated-element tree, so that rounding
// in the box never hides a point the exact test would find.
constexpr double rotatedBoxSlack = 0.001;

} // namespace

// Without `ticks` the clock runs on system time at the screen's refresh rate. The environment
// variable only turns on the recording of frame costs, which then grow by one entry per frame
// call.
CanvasInteraction::CanvasInteraction(const QList<CanvasElement>& elements,
                                     std::unique_ptr<CanvasFrameTickSource> ticks, QObject* parent)
    : QObject(parent)
    , clock_(ticks ? std::move(ticks)
                   : std::make_unique<ClockFrameTickSource>(Clock::system(), ClockFrameTickSource::screenRefreshRate()))
    , metricsEnabled_(qEnvironmentVariableIsSet("QUORVEL_LAB_OUTPUT"))
{
    // No viewport is set yet, so this fills the lookups and the index but publishes no visible
    // ids.
    configure(elements);
}

CanvasInteraction::~CanvasInteraction() = default;

// Takes a new element list. Elements, stacking places and turned boxes are rebuilt on every call,
// while the index and a running drag are touched only when the geometry or the id order differs
// from what is held and from what the drag committed.
void CanvasInteraction::configure(const QList<CanvasElement>& list)
{
    // Both tests below need the same ids in the same positions, since index handles are list
    // positions.
    const bool sameOrder = list.size() == indexedOrder_.size()
                           && std::equal(list.begin(), list.end(), indexedOrder_.begin(),
                                         [](const CanvasElement& e, const QUuid& id) { return e.id == id; });

    // The drag's own commit coming back: positions and sizes exactly as
    // committed (or, for the rest, as they were).
    bool echo = false;
    if (expectedCommit_ && sameOrder) {
        echo = std::all_of(list.begin(), list.end(), [&](const CanvasElement& e) {
            // An element the drag committed is compared with its committed geometry, any other
            // with its previous one. If a drag committed only A, a list with A at its new place
            // and B untouched is an echo; one where B moved too is not.
            const auto committed = expectedCommit_->constFind(e.id);
            if (committed != expectedCommit_->constEnd())
                return sameGeometry(e, *committed);
            const auto previous = elements_.constFind(e.id);
            return previous != elements_.constEnd() && sameGeometry(e, *previous);
        });
    }
    // True when, say, only stacking or rotation changed. Such a list must not interrupt a drag in
    // progress.
    const bool unchanged = sameOrder && std::all_of(list.begin(), list.end(), [&](const CanvasElement& e) {
        const auto previous = elements_.constFind(e.id);
        return previous != elements_.constEnd() && sameGeometry(e, *previous);
    });

    QHash<QUuid, CanvasElement> byId;
    byId.reserve(list.size());
    rotatedIDs_.clear();
    for (const CanvasElement& e : list) {
        byId.insert(e.id, e);
        if (std::abs(e.rotation) > rotationThreshold)
            rotatedIDs_.insert(e.id);
    }
    // Replaced only now, because the two tests above compare the new list with the old elements.
    // Listeners of elementsChanged run before the stacking places and the index are brought up to
    // date.
    elements_ = std::move(byId);
    Q_EMIT elementsChanged();

    // Pointers into `list` rather than copies: their distance from its start gives the list
    // position further down.
    std::vector<const CanvasElement*> stacked;
    stacked.reserve(static_cast<std::size_t>(list.size()));
    for (const CanvasElement& e : list)
        stacked.push_back(&e);
    // The id text breaks ties in zIndex, so distinct ids have one fixed order whatever their order
    // in the list.
    std::sort(stacked.begin(), stacked.end(), [](const CanvasElement* a, const CanvasElement* b) {
        if (a->zIndex != b->zIndex)
            return a->zIndex < b->zIndex;
        return uuidTextLess(a->id, b->id);
    });
    order_.clear();
    order_.reserve(list.size());
    for (std::size_t i = 0; i < stacked.size(); ++i)
        order_.insert(stacked[i]->id, static_cast<int>(i));

    // An echo arrives while the drag may still be settling towards the committed layout.
    // Cancelling here would cut that short, and writing the index would make the cards jump to
    // their final places.
    if (!echo && !unchanged) {
        // Comes before the index is changed, because begin may have handed the motion session a
        // pointer to the index's tree.
        cancel();
        // The index's handles are the list positions: a list that keeps the
        // indexed ids in place (moving some, appending others) is updated
        // element by element; one that drops or reorders ids is indexed anew.
        const bool extendsIndexed = list.size() >= indexedOrder_.size()
            && std::equal(indexedOrder_.begin(), indexedOrder_.end(), list.begin(),
                          [](const QUuid& id, const CanvasElement& e) { return e.id == id; });
        if (extendsIndexed) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                const CanvasRect rect = canvasRectOf(list[i]);
                // Compared with the index and not with the old elements, since frame writes moving
                // rectangles into the index. With a and b indexed, the list a, moved b, c inserts
                // b again and then c, which takes handle 2.
                if (i >= indexedOrder_.size() || !(index_.rectOfHandle(static_cast<int>(i)) == rect))
                    index_.insert(list[i].id, rect);
            }
            indexedOrder_.reserve(list.size());
            for (qsizetype i = indexedOrder_.size(); i < list.size(); ++i)
                indexedOrder_.append(list[i].id);
        } else {
            // `indexedOrder_` must be replaced together with the index: it is the record of which
            // id each handle position stands for.
            index_ = CanvasSpatialIndex(list);
            indexedOrder_ = elementIDs(list);
        }
        // Nodes are updated in place so that holders of the shared pointer see the new rectangle.
        // A node of a vanished id leaves only this table and lives on as long as someone holds it.
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            const auto element = elements_.constFind(it.key());
            if (element == elements_.constEnd()) {
                it = nodes_.erase(it);
            } else {
                it.value()->setRect(canvasRectOf(*element));
                ++it;
            }
        }
    }
    // The index now holds the list's ids in list order, so the handle of a
    // distinct id is its list position; a list that repeats an id is read
    // through the ids instead.
    orderOfHandle_.assign(static_cast<std::size_t>(index_.nextHandle()), -1);
    // The hash keeps one entry per id, so equal sizes mean that no id repeats.
    const bool distinct = elements_.size() == list.size();
    for (std::size_t i = 0; i < stacked.size(); ++i) {
        // For zIndex values 5 and 1 at list positions 0 and 1, the stack is position 1, then 0.
        // Handle 0 thus gets place 1 and handle 1 gets place 0.
        const qsizetype at = distinct ? stacked[i] - list.constData() : index_.handle(stacked[i]->id).value_or(-1);
        if (at >= 0 && at < index_.nextHandle() && index_.id(static_cast<int>(at)) == stacked[i]->id)
            orderOfHandle_[static_cast<std::size_t>(at)] = distinct ? static_cast<int>(i) : order_.value(stacked[i]->id, -1);
    }
    // Rotations may change without a rebuild, so the turned boxes are
    // always recomputed.
    rotatedTree_ = CanvasBoundsTree();
    // Runs after the index update, because a turned box is computed from the index rectangle.
    for (const QUuid& id : std::as_const(rotatedIDs_))
        indexRotated(id);
    refreshVisibility();
}

// Stores the new areas and selection, then tries the cheap strip update and falls back to the full
// refresh. Both areas are set together, so code that has found `bounds_` set may read
// `actualBounds_` as well.
void CanvasInteraction::updateViewport(const CanvasRect& bounds, const QSet<QUuid>& selection,
                                       const std::optional<CanvasRect>& actualBounds)
{
    const CanvasRect onScreen = actualBounds.value_or(bounds);
    if (bounds_ && *bounds_ == bounds && selection == selection_ && actualBounds_ && *actualBounds_ == onScreen)
        return;
    // A pan moves the viewport alone, on every frame: with nothing else
    // changed, only the strips it uncovers or leaves are looked at.
    const bool movedOnly = visibilityCurrent_ && !motion_ && bounds_ && actualBounds_ && selection == selection_;
    // The old areas are copied before being overwritten: the strip update needs both the previous
    // and the present ones.
    const std::optional<CanvasRect> before = bounds_;
    const std::optional<CanvasRect> actualBefore = actualBounds_;
    bounds_ = bounds;
    selection_ = selection;
    actualBounds_ = onScreen;
    if (movedOnly && refreshVisibilityAfterMove(*before, *actualBefore))
        return;
    refreshVisibility();
}

// Turning the overview on in the middle of a drag fills it from the session's current layout, so
// it does not have to wait for the elements to move again. Without a drag it stays empty until
// frame reports changes.
void CanvasInteraction::setOverviewEnabled(bool enabled)
{
    if (enabled == overviewEnabled_)
        return;
    overviewEnabled_ = enabled;
    if (!enabled) {
        clearOverview();
        return;
    }
    if (!motion_)
        return;
    const Layout current = motion_->layout();
    overview_.rectangles.clear();
    QSet<QUuid> ids;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        overview_.rectangles.insert(it.key(), canvasRectOf(*it));
        ids.insert(it.key());
    }
    overview_.notifyChanged();
    activeOverviewIDs_ = std::move(ids);
    Q_EMIT activeOverviewIDsChanged();
}

// Signals only what was not already empty, so repeated calls, as from endMotion, stay silent.
void CanvasInteraction::clearOverview()
{
    if (!activeOverviewIDs_.isEmpty()) {
        activeOverviewIDs_.clear();
        Q_EMIT activeOverviewIDsChanged();
    }
    if (!overview_.rectangles.isEmpty()) {
        overview_.rectangles.clear();
        overview_.notifyChanged();
    }
}

// Pairs compare by their first member, and false sorts before true: a selected element at place 2
// lies above an unselected one at place 9. An unknown id gets place 0.
std::pair<bool, int> CanvasInteraction::stackingKey(const QUuid& id) const
{
    return {selection_.contains(id), order_.value(id, 0)};
}

// The upright box around the element as drawn, turned about its centre. It starts from the index
// rectangle, so it follows a drag. A 100 by 50 element turned by 90 degrees gives a box 50 wide
// and 100 high with the same centre. Empty if the id is missing from the index or the elements.
std::optional<CanvasRect> CanvasInteraction::visualBounds(const QUuid& id) const
{
    const std::optional<CanvasRect> rect = index_.rect(id);
    const auto element = elements_.constFind(id);
    if (!rect || element == elements_.constEnd())
        return std::nullopt;
    if (!rotatedIDs_.contains(id))
        return rect;
    const double theta = element->rotation * degreesToRadians;
    const double w = rect->maxX() - rect->minX();
    const double h = rect->maxY() - rect->minY();
    const double bw = std::abs(w * std::cos(theta)) + std::abs(h * std::sin(theta));
    const double bh = std::abs(w * std::sin(theta)) + std::abs(h * std::cos(theta));
    return CanvasRect(rect->midX() - bw / 2, rect->midY() - bh / 2, bw, bh);
}

// Uses the handle from `index_`, so results of both trees can be merged into one list of handles.
// Has to run again whenever the rectangle of a turned element changes in the index.
void CanvasInteraction::indexRotated(const QUuid& id)
{
    const std::optional<int> handle = index_.handle(id);
    const std::optional<CanvasRect> box = visualBounds(id);
    if (handle && box)
        rotatedTree_.insert(*handle, box->grownBy(rotatedBoxSlack));
}

// Computes the visible list from scratch: gather candidates from both trees, test them exactly,
// add the selected and moving elements, and sort by stacking key. It also sets the on-screen count
// and marks the result as a base for later strip updates.
void CanvasInteraction::refreshVisibility()
{
    if (!bounds_)
        return;
    const CanvasRect& bounds = *bounds_;

    // Candidates stay index handles, so the rectangle of an unturned element
    // is read by position and only the stacking key needs a lookup by id.
    std::vector<int> handles;
    index_.queryHandles(bounds, handles);
    rotatedTree_.query(bounds, handles);
    std::sort(handles.begin(), handles.end());
    // A turned element can be found through both its plain rectangle and its turned box, and must
    // be listed once.
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

    // Each key is looked up once: comparing through the hashes made the sort
    // the bulk of a camera step on a crowded screen.
    struct Ranked {
        std::pair<bool, int> key;
        QUuid id;
        int handle = -1;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(handles.size() + static_cast<size_t>(selection_.size() + moving_.size()));
    // `order_` holds exactly the ids of `elements_`, so one lookup both
    // tells an element that is gone and gives its place in the stack.
    const auto placeOf = [&](const QUuid& id, std::optional<int> handle) {
        if (handle && static_cast<std::size_t>(*handle) < orderOfHandle_.size())
            return orderOfHandle_[static_cast<std::size_t>(*handle)];
        return order_.value(id, -1);
    };
    // Adds an element if it still has a place in the stack and is selected, moving or truly meets
    // the area. The exact test is needed because the turned boxes in the tree are slightly
    // enlarged.
    const auto keep = [&](const QUuid& id, std::optional<int> handle) {
        const int place = placeOf(id, handle);
        if (place < 0)
            return;
        const bool selected = selection_.contains(id);
        if (selected || moving_.contains(id)) {
            ranked.push_back({{selected, place}, id, handle.value_or(-1)});
            return;
        }
        const std::optional<CanvasRect> box
            = handle && !rotatedIDs_.contains(id) ? std::optional(index_.rectOfHandle(*handle)) : visualBounds(id);
        if (box && box->intersects(bounds))
            ranked.push_back({{false, place}, id, handle.value_or(-1)});
    };
    for (int h : handles)
        keep(index_.id(h), h);
    // Selected and moving elements show wherever they are; those off the
    // queried area join once.
    QSet<QUuid> pinned = selection_;
    pinned.unite(moving_);
    for (const QUuid& id : std::as_const(pinned)) {
        const std::optional<int> handle = index_.handle(id);
        // The binary search relies on the sort above. Pinned elements found there were already
        // added by the loop over the candidates.
        if (handle && std::binary_search(handles.begin(), handles.end(), *handle))
            continue;
        // Passing no handle makes the place come from `order_` and records -1 as the handle.
        keep(id, std::nullopt);
    }
    // Keys are unique per id, so the sort is deterministic.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
    QList<QUuid> visible;
    visible.reserve(static_cast<qsizetype>(ranked.size()));
    // Handles of a rebuilt index may differ for the same ids, so they are
    // published on every refresh.
    visibleHandles_.clear();
    visibleHandles_.reserve(ranked.size());
    visibleKeys_.clear();
    visibleKeys_.reserve(ranked.size());
    for (const Ranked& r : ranked) {
        visible.push_back(r.id);
        visibleHandles_.push_back(r.handle);
        visibleKeys_.push_back(r.key);
    }

    handles.clear();
    index_.queryHandles(*actualBounds_, handles);
    // Counts plain index rectangles against the area on screen, which may be smaller than the
    // rendered one. The strip update must count in the same way, as it adjusts this number.
    onScreenCount_ = static_cast<int>(std::count_if(handles.begin(), handles.end(), [&](int h) {
        return index_.rectOfHandle(h).intersects(*actualBounds_);
    }));
    maxVisibleCount_ = std::max(maxVisibleCount_, onScreenCount_);
    visibilityCurrent_ = true;

    // The serial rises only when the list really changed. A full refresh does not know which
    // elements came or went, so the step is dropped and readers must take the whole list.
    if (visible != visibleIDs_) {
        visibleIDs_ = std::move(visible);
        ++visibleSerial_;
        visibleStep_.reset();
        Q_EMIT visibleIDsChanged();
    }
}

namespace {

// The parts of `area` outside `other`: strips along each side of `other`,
// edges included (they may overlap; callers take each element once).
void stripsOutside(const CanvasRect& area, const CanvasRect& other, std::vector<CanvasRect>& into)
{
    // For an area from 0 to 100 across and another from 10 to 110 of the same height, the left
    // strip runs from 0 to 10 and there is no right one. The equal top and bottom edges give
    // strips of zero height, which add nothing to the summed area.
    const double left = area.minX(), top = area.minY(), right = area.maxX(), bottom = area.maxY();
    if (left <= other.minX())
        into.push_back(CanvasRect::fromEdges(left, top, std::min(right, other.minX()), bottom));
    if (right >= other.maxX())
        into.push_back(CanvasRect::fromEdges(std::max(left, other.maxX()), top, right, bottom));
    if (top <= other.minY())
        into.push_back(CanvasRect::fromEdges(left, top, right, std::min(bottom, other.minY())));
    if (bottom >= other.maxY())
        into.push_back(CanvasRect::fromEdges(left, std::max(top, other.maxY()), right, bottom));
}

double areaOf(const CanvasRect& r) { return (r.maxX() - r.minX()) * (r.maxY() - r.minY()); }

// Strips larger than this share of the area cost more to walk than the
// whole area does.
constexpr double incrementalAreaShare = 0.5;

} // namespace

// Adjusts the published list and the on-screen count for a viewport move. Requires that both came
// from the present elements, selection and moving set. When it answers false it has changed no
// member, so the full refresh can follow directly.
bool CanvasInteraction::refreshVisibilityAfterMove(const CanvasRect& before, const CanvasRect& actualBefore)
{
    const CanvasRect& bounds = *bounds_;
    const CanvasRect& actual = *actualBounds_;
    // Areas that do not meet share no region to reuse.
    if (!before.intersects(bounds) || !actualBefore.intersects(actual))
        return false;
    // An element that meets one area and not the other meets the first
    // outside the second: in one of its strips.
    std::vector<CanvasRect> strips;
    // The first call finds where elements may enter, the second where they may leave.
    stripsOutside(bounds, before, strips);
    stripsOutside(before, bounds, strips);
    double stripArea = 0;
    for (const CanvasRect& strip : strips)
        stripArea += areaOf(strip);
    // Overlapping strips are counted twice, so the sum errs towards the full refresh. For a 1000
    // by 500 area panned sideways by 100, the strips total 100000 against a limit of 250000 and
    // the update goes on; a pan by 600 gives 600000 and is refused.
    if (stripArea > incrementalAreaShare * areaOf(bounds))
        return false;

    std::vector<int> handles;
    for (const CanvasRect& strip : strips) {
        index_.queryHandles(strip, handles);
        rotatedTree_.query(strip, handles);
    }
    std::sort(handles.begin(), handles.end());
    // Strips overlap at the corners, so the same handle can turn up several times.
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());

    struct Entering {
        std::pair<bool, int> key;
        QUuid id;
        int handle = -1;
    };
    std::vector<Entering> entering;
    std::vector<int> leaving; // ascending, as `handles`
    for (int h : handles) {
        const int place = static_cast<std::size_t>(h) < orderOfHandle_.size() ? orderOfHandle_[static_cast<std::size_t>(h)] : -1;
        if (place < 0)
            continue;
        const QUuid id = index_.id(h);
        // Selected and moving elements are listed wherever they are.
        if (selection_.contains(id) || moving_.contains(id))
            continue;
        const std::optional<CanvasRect> box
            = rotatedIDs_.contains(id) ? visualBounds(id) : std::optional(index_.rectOfHandle(h));
        if (!box)
            continue;
        // A strip also touches elements that meet both areas. They are neither entering nor
        // leaving and keep their entry.
        const bool was = box->intersects(before);
        const bool is = box->intersects(bounds);
        // The key is built with false because selected elements were skipped above.
        if (is && !was)
            entering.push_back({{false, place}, id, h});
        else if (was && !is)
            leaving.push_back(h);
    }

    // The on-screen count moves by what its own strips gain and lose.
    std::vector<CanvasRect> screenStrips;
    stripsOutside(actual, actualBefore, screenStrips);
    stripsOutside(actualBefore, actual, screenStrips);
    handles.clear();
    for (const CanvasRect& strip : screenStrips)
        index_.queryHandles(strip, handles);
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    for (int h : handles) {
        const CanvasRect& rect = index_.rectOfHandle(h);
        // Adds 1 for a rectangle that came on screen, takes 1 for one that left, and adds 0 for
        // one that meets both areas.
        onScreenCount_ += int(rect.intersects(actual)) - int(rect.intersects(actualBefore));
    }
    maxVisibleCount_ = std::max(maxVisibleCount_, onScreenCount_);

    // The count above can change although the rendered list does not. In that case list, serial
    // and step stay as they are and nothing is signalled.
    if (entering.empty() && leaving.empty())
        return true;
    // The list stays in stacking order: the leaving are dropped and the
    // entering merged in by their keys, which are unique.
    std::sort(entering.begin(), entering.end(), [](const Entering& a, const Entering& b) { return a.key < b.key; });
    const qsizetype size = visibleIDs_.size() - static_cast<qsizetype>(leaving.size())
        + static_cast<qsizetype>(entering.size());
    QList<QUuid> visible;
    visible.reserve(size);
    std::vector<int> visibleHandles;
    visibleHandles.reserve(static_cast<std::size_t>(size));
    std::vector<std::pair<bool, int>> visibleKeys;
    visibleKeys.reserve(static_cast<std::size_t>(size));
    auto next = entering.cbegin();
    const auto add = [&](const QUuid& id, int handle, std::pair<bool, int> key) {
        visible.push_back(id);
        visibleHandles.push_back(handle);
        visibleKeys.push_back(key);
    };
    // Merges two sorted sequences. With places 1, 4 and 7 listed, 4 leaving and 5 entering, 1 is
    // kept, 4 is skipped, 5 goes in ahead of 7, and the result is 1, 5, 7.
    for (qsizetype i = 0; i < visibleIDs_.size(); ++i) {
        const int handle = visibleHandles_[static_cast<std::size_t>(i)];
        // Entries with handle -1 are pinned and cannot be among the leaving.
        if (handle >= 0 && std::binary_search(leaving.begin(), leaving.end(), handle))
            continue;
        const std::pair<bool, int> key = visibleKeys_[static_cast<std::size_t>(i)];
        for (; next != entering.cend() && next->key < key; ++next)
            add(next->id, next->handle, next->key);
        add(visibleIDs_[i], handle, key);
    }
    // What remains lies above everything that was listed before.
    for (; next != entering.cend(); ++next)
        add(next->id, next->handle, next->key);
    visibleHandles_ = std::move(visibleHandles);
    visibleKeys_ = std::move(visibleKeys);
    visibleIDs_ = std::move(visible);
    VisibleStep step;
    // Stores the serial of the old list, then raises it, so a reader holding serial `from` can
    // apply the step instead of reading the whole list.
    step.from = visibleSerial_++;
    step.left = std::move(leaving);
    step.entered.reserve(entering.size());
    for (const Entering& e : entering)
        step.entered.push_back(e.handle);
    // These were in stacking order until here; VisibleStep promises ascending handles.
    std::sort(step.entered.begin(), step.entered.end());
    visibleStep_ = std::move(step);
    // Sent last, so that listeners find ids, handles, keys and step in agreement.
    Q_EMIT visibleIDsChanged();
    return true;
}

// False as long as no viewport has been set. Tests the turned box, as the visibility refresh does.
bool CanvasInteraction::meetsBounds(const QUuid& id) const
{
    if (!bounds_)
        return false;
    const std::optional<CanvasRect> box = visualBounds(id);
    return box && box->intersects(*bounds_);
}

// Both trees give candidates whose boxes are near the point; each is then tested in its own
// unturned frame. The highest stacking key wins, so the undefined order of the candidate set has
// no effect.
std::optional<CanvasElement> CanvasInteraction::hit(CanvasPoint point) const
{
    std::vector<int> handles;
    const CanvasRect at(point.x, point.y, 0, 0);
    index_.queryHandles(at, handles);
    rotatedTree_.query(at, handles);
    QSet<QUuid> candidates;
    for (int h : handles)
        candidates.insert(index_.id(h));

    const CanvasElement* best = nullptr;
    std::pair<bool, int> bestKey;
    for (const QUuid& id : std::as_const(candidates)) {
        const auto element = elements_.constFind(id);
        const std::optional<CanvasRect> rect = index_.rect(id);
        if (element == elements_.constEnd() || !rect)
            continue;
        const double w = rect->maxX() - rect->minX();
        const double h = rect->maxY() - rect->minY();
        const double dx = point.x - rect->midX();
        const double dy = point.y - rect->midY();
        // The negated angle turns the point back about the element's centre, and adding half the
        // size measures it from the top-left corner. For a 100 by 50 element turned by 90 degrees,
        // a point 40 below the centre becomes (90, 25), which is inside; unturned it would be (50,
        // 65), outside.
        const double theta = -element->rotation * degreesToRadians;
        const double lx = dx * std::cos(theta) - dy * std::sin(theta) + w / 2;
        const double ly = dx * std::sin(theta) + dy * std::cos(theta) + h / 2;
        // Leaving out the far edges means that a point on the shared edge of two adjoining upright
        // elements hits only one of them. An element of zero width or height is never hit.
        if (!(lx >= 0 && lx < w && ly >= 0 && ly < h))
            continue;
        const auto key = stackingKey(id);
        if (!best || bestKey < key) {
            best = &*element;
            bestKey = key;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

// Creates the node on first request and returns the same one afterwards. The index rectangle is
// preferred to the one passed in, so a node requested during a drag starts at the place currently
// shown.
std::shared_ptr<CanvasGeometryNode> CanvasInteraction::geometry(const CanvasElement& element)
{
    const auto it = nodes_.constFind(element.id);
    if (it != nodes_.constEnd())
        return it.value();
    const CanvasRect rect = index_.rect(element.id).value_or(canvasRectOf(element));
    auto node = std::make_shared<CanvasGeometryNode>(rect);
    nodes_.insert(element.id, node);
    return node;
}

// Starts a drag, also over one that is still running or settling. The new session receives what
// the old one was presenting, so the motion can continue from there.
void CanvasInteraction::begin(const QList<CanvasElement>& elements, const QSet<QUuid>& moving)
{
    // Read before `motion_` is replaced below, as it belongs to the old session.
    const QHash<QUuid, CanvasMotionSession::Presented> presented =
        motion_ ? motion_->presentedState() : QHash<QUuid, CanvasMotionSession::Presented>();
    clock_.stop();
    expectedCommit_.reset();

    originals_.clear();
    for (const CanvasElement& e : elements) {
        if (!moving.contains(e.id))
            continue;
        CanvasElement original = e;
        const auto shown = presented.constFind(e.id);
        // An element still in motion starts from where it is shown and not from its position in
        // the list.
        if (shown != presented.constEnd())
            original.position = QPointF(shown->rect.x, shown->rect.y);
        originals_.insert(e.id, original);
    }
    moving_ = moving;

    const bool indexed = elements.size() == indexedOrder_.size()
                         && std::equal(elements.begin(), elements.end(), indexedOrder_.begin(),
                                       [](const CanvasElement& e, const QUuid& id) { return e.id == id; });
    // The index tree is lent only if the ids match by position, because its handles then double as
    // positions in `elements`. Otherwise the session gets no tree.
    motion_ = std::make_shared<CanvasMotionSession>(elements, indexed ? &index_.tree() : nullptr, presented);
    // The moving elements are now pinned and have to be listed even outside the area.
    refreshVisibility();
}

// The guarded pointer turns a tick into a no-op once this object is gone.
void CanvasInteraction::startClock()
{
    QPointer<CanvasInteraction> self(this);
    clock_.start([self](double dt) {
        if (self)
            self->frame(dt);
    });
}

// Passes new target places to the session and, when the drag ends, hands out the final layout.
// Does nothing without a session, so `commit` is not called after a cancel. With `driveClock`
// false the caller has to step the frames itself.
void CanvasInteraction::update(const Layout& targets, bool ended, const CommitCallback& commit, bool driveClock)
{
    if (!motion_)
        return;
    motion_->update(targets, ended);
    if (!ended) {
        if (!driveClock)
            return;
        // A step of zero seconds shows the new targets at once. Plans above the limit wait for the
        // clock, to keep the pointer event short.
        if (motion_->planner().affected().size() <= immediateFrameLimit)
            frame(0);
        startClock();
        return;
    }
    // Set before the callback, since that may lead straight back into configure, which needs it to
    // recognise the echo.
    expectedCommit_ = motion_->finalLayout();
    // A copy, because configure may cancel the motion during the callback and thereby reset
    // `expectedCommit_`.
    const Layout committed = *expectedCommit_;
    if (commit)
        commit(committed);
    // The clock goes on after the commit so that the elements can settle. Should the callback have
    // ended the motion, the first tick finds no session and stops the clock.
    if (driveClock)
        startClock();
}

// Moves nothing back: the index and the nodes keep the rectangles of the last frame, and no layout
// is committed.
void CanvasInteraction::cancel()
{
    endMotion();
}

void CanvasInteraction::endMotion()
{
    // The moving elements leave the pinned set without a new visible list.
    visibilityCurrent_ = false;
    clock_.stop();
    // A frame in progress holds its own reference, so the session outlives this reset until that
    // frame returns.
    motion_.reset();
    expectedCommit_.reset();
    originals_.clear();
    moving_.clear();
    clearOverview();
}

// Advances the motion and carries the changed rectangles to the overview, the index, the turned
// boxes and the nodes. The visible list is refreshed at most once for the step, and once more when
// the motion has settled.
void CanvasInteraction::frame(double dt)
{
    QElapsedTimer timer;
    timer.start();

    const std::shared_ptr<CanvasMotionSession> motion = motion_;
    if (!motion) {
        clock_.stop();
    } else if (!motion->isResting()) {
        // The returned numbers are positions in the session's own element list and also index its
        // presented rectangles.
        const std::vector<int> changed = motion->step(dt);

        if (overviewEnabled_) {
            QSet<QUuid> added;
            for (int i : changed) {
                const QUuid& id = motion->elements()[i].id;
                if (!activeOverviewIDs_.contains(id))
                    added.insert(id);
            }
            if (!added.isEmpty()) {
                activeOverviewIDs_.unite(added);
                Q_EMIT activeOverviewIDsChanged();
            }
        }

        bool visibilityDirty = false;
        // Rectangles are about to change, so the next viewport move may not build on the present
        // list.
        if (!changed.empty())
            visibilityCurrent_ = false;
        const auto& shown = motion->presentation().rectangles();
        for (int i : changed) {
            const QUuid& id = motion->elements()[i].id;
            const CanvasRect& rect = shown[static_cast<std::size_t>(i)];
            if (bounds_) {
                // Has to be read before the insert below overwrites it. A refresh is needed only
                // if a rectangle crosses into or out of the area; movement within it leaves the
                // list as it is.
                const std::optional<CanvasRect> before = index_.rect(id);
                if (rect.intersects(*bounds_) != (before && before->intersects(*bounds_)))
                    visibilityDirty = true;
            }
            if (overviewEnabled_)
                overview_.rectangles.insert(id, rect);
            index_.insert(id, rect);
            // After the index insert, because the turned box is derived from the rectangle stored
            // there.
            if (rotatedIDs_.contains(id))
                indexRotated(id);
            const auto node = nodes_.constFind(id);
            // Nodes whose rectangle is already right are not set again.
            if (node != nodes_.constEnd() && !(node.value()->rect() == rect))
                node.value()->setRect(rect);
        }
        if (overviewEnabled_ && !changed.empty())
            overview_.notifyChanged();
        if (visibilityDirty)
            refreshVisibility();

        // Listeners to the signals above may have cancelled this drag or begun another, and that
        // newer session must not be ended here.
        if (motion->settled() && motion_ == motion) {
            endMotion();
            // With the moving set now empty, elements that were listed only because they moved are
            // dropped if they lie outside the area.
            refreshVisibility();
        }
    }

    // Nanoseconds to milliseconds. The time includes whatever directly connected listeners did
    // during the frame.
    const double cost = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (metricsEnabled_)
        frameCosts_.push_back(cost);
    // The frame interval for tracing; the category's debug output is off
    // unless enabled through QT_LOGGING_RULES.
    qCDebug(lcCanvasMotion, "CanvasFrame dt=%.4f cost=%.3fms", dt, cost);
}

} // namespace quorvel
