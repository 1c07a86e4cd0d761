/*
 * Runs a drag as two layouts over the same element indices: the planned one and the one on screen.
 * An update records the dragged rectangles, the heading and the path since the last frame, and
 * marks the plan stale. A step then replans if needed, springs displaced elements toward the plan,
 * eases released ones into place, and lets the presentation solver settle conflicts. Once a
 * release has come to rest, steps do nothing until another update arrives. The final layout comes
 * from the planner, not from the screen.
 */
#include "canvas_engine/canvas_motion_session.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Elements in the drag's path start moving this far ahead of the pointer.
constexpr double lookAhead = 24;
// The pointer must stray this far across (or back) before the heading turns.
constexpr double headingHysteresis = 12;
// Seconds a released element takes to glide from where it is shown to its final rectangle.
constexpr double releaseDuration = 0.24;
// Longer frames count as this much, so a stall slows the motion instead of making it jump.
constexpr double maxFrameStep = 1.0 / 30.0;
// Per second; over a 1/60 s frame the decay factor is exp(-22 / 60), about 0.69.
constexpr double springFrequency = 22;

QHash<QUuid, int> indexById(const QList<CanvasElement>& elements)
{
    QHash<QUuid, int> handles;
    handles.reserve(elements.size());
    for (int i = 0; i < elements.size(); ++i)
        handles.insert(elements[i].id, i);
    return handles;
}

// Carried-over ids that are not among the current elements are dropped.
CanvasContactSolver::RectMap presentedRects(const QHash<QUuid, int>& handles,
                                            const QHash<QUuid, CanvasMotionSession::Presented>& presented)
{
    CanvasContactSolver::RectMap rects;
    for (auto it = presented.constBegin(); it != presented.constEnd(); ++it) {
        const auto h = handles.constFind(it.key());
        if (h != handles.constEnd())
            rects[h.value()] = it->rect;
    }
    return rects;
}

std::vector<int> keysOf(const CanvasContactSolver::RectMap& map)
{
    std::vector<int> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

CanvasRect lerp(const CanvasRect& a, const CanvasRect& b, double p)
{
    return {a.x + p * (b.x - a.x), a.y + p * (b.y - a.y), a.width + p * (b.width - a.width),
            a.height + p * (b.height - a.height)};
}

} // namespace

// The handle table must be initialised before both solvers, whose arguments read it. Carried-over
// rectangles go to the presentation solver, so motion resumes from what was on screen, while the
// planner starts from the elements' own rectangles and is given just the carried indices.
CanvasMotionSession::CanvasMotionSession(const QList<CanvasElement>& elements, const CanvasBoundsTree* preparedIndex,
                                         const QHash<QUuid, Presented>& presented)
    : elements_(elements)
    , handles_(indexById(elements))
    , planner_(canvasRectsOf(elements), CanvasGrid::gap, preparedIndex, {}, keysOf(presentedRects(handles_, presented)))
    , presentation_(canvasRectsOf(elements), 0, preparedIndex, presentedRects(handles_, presented), {})
    , velocities_(static_cast<std::size_t>(elements.size()))
{
    for (auto it = presented.constBegin(); it != presented.constEnd(); ++it) {
        const auto h = handles_.constFind(it.key());
        if (h != handles_.constEnd())
            velocities_[static_cast<std::size_t>(h.value())] = it->velocity;
    }
}

void CanvasMotionSession::update(const QHash<QUuid, CanvasElement>& targets, bool ended)
{
    CanvasContactSolver::RectMap next;
    for (auto it = targets.constBegin(); it != targets.constEnd(); ++it) {
        const auto h = handles_.constFind(it.key());
        if (h != handles_.constEnd())
            next[h.value()] = canvasRectOf(*it);
    }

    // The leading element (smallest index) alone steers the heading.
    const std::optional<int> lead = next.empty() ? std::nullopt : std::optional<int>(next.begin()->first);
    if (lead) {
        const CanvasRect& r = next.at(*lead);
        const auto previous = pinned_.find(*lead);
        // On the lead's first appearance the heading is measured from its original position. A
        // move of 0.01 or less sets no anchor, so a later update can still choose the heading
        // freely.
        if (previous == pinned_.end()) {
            const QPointF start = elements_[*lead].position;
            heading_ = {r.x - start.x(), r.y - start.y()};
            if (std::abs(heading_.width) + std::abs(heading_.height) > 0.01)
                intentAnchor_ = CanvasPoint{r.x, r.y};
        } else {
            const double dx = r.x - previous->second.x;
            const double dy = r.y - previous->second.y;
            if (!intentAnchor_) {
                if (std::abs(dx) + std::abs(dy) > 0.01) {
                    heading_ = {dx, dy};
                    intentAnchor_ = CanvasPoint{r.x, r.y};
                }
            } else {
                CanvasPoint& a = *intentAnchor_;
                // The dominant axis of the heading; a tie counts as horizontal.
                const bool verticalAxis = std::abs(heading_.width) < std::abs(heading_.height);
                const double along = verticalAxis ? r.y - a.y : r.x - a.x;
                const double across = verticalAxis ? r.x - a.x : r.y - a.y;
                const double movedAlong = verticalAxis ? dy : dx;
                const double movedAcross = verticalAxis ? dx : dy;
                // Turning to the other axis takes both distance from the anchor and a latest move
                // that is mostly across. Heading right from anchor (100, 100), a move from (102,
                // 108) to (103, 115) is 15 across with 7 against 1 in the last move, so the
                // heading becomes downward.
                if (std::abs(across) > headingHysteresis && std::abs(movedAlong) < std::abs(movedAcross)) {
                    heading_ = verticalAxis ? CanvasSize{across, 0} : CanvasSize{0, across};
                    a = {r.x, r.y};
                } else {
                    const double component = verticalAxis ? heading_.height : heading_.width;
                    const double progress = component >= 0 ? along : -along;
                    // Forward progress pulls the anchor along, so a reversal is measured from the
                    // furthest point reached. After going right to x = 200, coming back to 190
                    // keeps the heading, but 187 is 13 back and flips it to the left.
                    if (progress < -headingHysteresis) {
                        heading_ = verticalAxis ? CanvasSize{0, along} : CanvasSize{along, 0};
                        a = {r.x, r.y};
                    } else if (progress > 0) {
                        (verticalAxis ? a.y : a.x) = verticalAxis ? r.y : r.x;
                    }
                }
            }
        }
    }

    // Repeated identical input leaves the plan valid and spares the next step a solve.
    if (next != pinned_ || ended != isEnding_)
        planDirty_ = true;

    // Several updates may arrive between frames. Their positions are queued so that the planner
    // meets them in order rather than jumping straight to the last one.
    if (next != pinned_) {
        bool merged = false;
        if (lead && !pendingPath_.empty() && pendingPath_.back().count(*lead)) {
            const CanvasRect& last = pendingPath_.back().at(*lead);
            std::optional<CanvasRect> before;
            // The point before the last queued one. With a single queued point, that is the input
            // of the last planned step or, before any, the element's original rectangle.
            if (pendingPath_.size() == 1) {
                const auto stepped = lastSteppedInput_.find(*lead);
                before = stepped != lastSteppedInput_.end() ? stepped->second : canvasRectOf(elements_[*lead]);
            } else {
                const auto& earlier = pendingPath_[pendingPath_.size() - 2];
                const auto found = earlier.find(*lead);
                if (found != earlier.end())
                    before = found->second;
            }
            if (before) {
                const CanvasRect& now = next.at(*lead);
                const double ux = last.x - before->x, uy = last.y - before->y;
                const double wx = now.x - last.x, wy = now.y - last.y;
                const double dot = ux * wx + uy * wy;
                const double length = std::hypot(ux + wx, uy + wy);
                // Distance of the middle point from the line joining its neighbours; the floor of
                // 1 avoids dividing by zero. For (0, 0), (10, 0), (20, 0.4) the cross product is 4
                // and the length about 20, giving 0.2, so the middle point is replaced.
                const double offLine = std::abs(ux * wy - uy * wx) / std::max(length, 1.0);
                // Nearly collinear and not turning back: the middle point adds nothing.
                if (dot >= 0 && offLine < 0.25) {
                    pendingPath_.back() = next;
                    merged = true;
                }
            }
        }
        if (!merged)
            pendingPath_.push_back(next);
    }

    // Taken on the change to ending alone, so further updates after pointer up do not restart the
    // glide.
    if (ended && !isEnding_) {
        releaseStart_.clear();
        for (const auto& entry : next)
            releaseStart_[entry.first] = presentation_.rectangles()[static_cast<std::size_t>(entry.first)];
        releaseElapsed_ = 0;
    }
    // Replaced last, because the heading and the comparisons above need the previous input.
    pinned_ = std::move(next);
    isEnding_ = ended;
    settled_ = false;
    isResting_ = false;
}

// Solves the queued points except the last, which equals the pinned input. The caller must solve
// for that one itself: a step does so with the look-ahead, the final layout without it.
void CanvasMotionSession::consumePath()
{
    if (pendingPath_.size() > 1) {
        for (std::size_t i = 0; i + 1 < pendingPath_.size(); ++i)
            planner_.solve(pendingPath_[i]);
    }
    pendingPath_.clear();
    lastSteppedInput_ = pinned_;
}

// Elements that may differ from their starting place. Duplicates have to go, or a step would
// advance one spring twice in a frame; the sorting also gives the step its ascending result.
std::vector<int> CanvasMotionSession::candidates() const
{
    std::vector<int> c;
    c.reserve(planner_.affected().size() + presentation_.affected().size() + pinned_.size());
    c.insert(c.end(), planner_.affected().begin(), planner_.affected().end());
    c.insert(c.end(), presentation_.affected().begin(), presentation_.affected().end());
    for (const auto& entry : pinned_)
        c.push_back(entry.first);
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
}

CanvasContactSolver::RectMap CanvasMotionSession::planningInput() const
{
    // After release the plan uses the true rectangles, so that no look-ahead space remains in the
    // resting layout.
    if (isEnding_)
        return pinned_;
    CanvasContactSolver::RectMap input = pinned_;
    const double hx = heading_.width, hy = heading_.height;
    for (auto& entry : input) {
        CanvasRect& r = entry.second;
        if (std::abs(hx) > 0.01 && std::abs(hx) >= std::abs(hy)) {
            // Stretches the leading side and leaves the trailing edge in place. Heading left, x =
            // 100 with width 50 becomes x = 76 with width 74, and the right edge stays at 150.
            r.width += lookAhead;
            if (hx < 0)
                r.x -= lookAhead;
        } else if (std::abs(hy) > 0.01) {
            r.height += lookAhead;
            if (hy < 0)
                r.y -= lookAhead;
        }
    }
    return input;
}

std::vector<int> CanvasMotionSession::step(double dt)
{
    QElapsedTimer timer;
    timer.start();
    if (pinned_.empty() || settled_) {
        changed_.clear();
        frameCostMS_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        return {};
    }

    if (planDirty_) {
        const CanvasContactSolver::RectMap input = planningInput();
        // The intermediate points go first, so that the planner ends on the current input.
        consumePath();
        planner_.solve(input);
        planDirty_ = false;
    }

    // Collected after planning, to include elements the planner has just displaced.
    const std::vector<int> c = candidates();
    // What was on screen before this frame.
    std::vector<CanvasRect> shown;
    shown.reserve(c.size());
    for (int i : c)
        shown.push_back(presentation_.rectangles()[static_cast<std::size_t>(i)]);

    // With a zero step the decay factor is 1 and the spring formulas return their inputs.
    const double t = dt > 0 ? std::min(dt, maxFrameStep) : 0;

    CanvasContactSolver::RectMap dragged;
    if (isEnding_) {
        releaseElapsed_ += t;
        // Cubic ease-out: halfway through, x is 0.5 and 0.875 of the way is already covered.
        const double x = 1 - std::min(releaseElapsed_ / releaseDuration, 1.0);
        const double p = 1 - x * x * x;
        for (const auto& [i, rect] : pinned_) {
            const auto start = releaseStart_.find(i);
            dragged[i] = start != releaseStart_.end() ? lerp(start->second, rect, p) : rect;
        }
    } else {
        dragged = pinned_;
    }

    // Exact step of a critically damped spring, per axis.
    const double k = std::exp(-springFrequency * t);
    auto spring = [&](double& d, double& v) {
        const double d1 = k * (d + t * (v + springFrequency * d));
        const double v1 = k * (v - springFrequency * t * (v + springFrequency * d));
        // Inward speed can carry even a critically damped spring past its goal, so a sign change
        // ends the motion there.
        const bool crossed = d * d1 < 0;
        d = crossed ? 0 : d1;
        v = crossed ? 0 : v1;
        // The decay is exponential and would otherwise leave tiny remainders for many frames.
        if (std::abs(d) < 0.01 && std::abs(v) < 0.1) {
            d = 0;
            v = 0;
        }
    };
    CanvasContactSolver::RectMap targets;
    for (std::size_t n = 0; n < c.size(); ++n) {
        const int i = c[n];
        CanvasSize& velocity = velocities_[static_cast<std::size_t>(i)];
        const auto d = dragged.find(i);
        // Dragged elements follow the input without a spring and keep no speed from earlier
        // motion.
        if (d != dragged.end()) {
            targets[i] = d->second;
            velocity = {};
            continue;
        }
        const CanvasRect& g = planner_.rectangles()[static_cast<std::size_t>(i)];
        // The spring works on the offset from the planned place, so a changed plan alters the
        // offset but keeps the velocity. Size comes straight from the plan.
        double dx = shown[n].minX() - g.minX();
        double dy = shown[n].minY() - g.minY();
        spring(dx, velocity.width);
        spring(dy, velocity.height);
        targets[i] = g.translated(dx, dy);
    }

    presentation_.alignContacts(planner_);
    // Spring positions are wishes here; the solver may return other rectangles, which the loop
    // below checks for.
    presentation_.solve(dragged, &targets);

    changed_.clear();
    bool resting = isEnding_ ? releaseElapsed_ >= releaseDuration : true;
    for (std::size_t n = 0; n < c.size(); ++n) {
        const int i = c[n];
        const CanvasRect& r = presentation_.rectangles()[static_cast<std::size_t>(i)];
        const CanvasRect& target = targets.at(i);
        CanvasSize& velocity = velocities_[static_cast<std::size_t>(i)];
        if (!(r == target)) {
            // The solver held the element back on that axis.
            if (r.minX() != target.minX())
                velocity.width = 0;
            if (r.minY() != target.minY())
                velocity.height = 0;
        }
        if (!(r == shown[n]))
            changed_.push_back(i);
        // The glide time already covers these in the resting test.
        if (dragged.count(i))
            continue;
        const CanvasRect& g = planner_.rectangles()[static_cast<std::size_t>(i)];
        if (std::abs(r.minX() - g.minX()) > 0.01 || std::abs(r.minY() - g.minY()) > 0.01
            || std::abs(velocity.width) + std::abs(velocity.height) > 0.1)
            resting = false;
    }
    // A live drag can be resting while the pointer holds still, but only an ended one settles and
    // stops further steps.
    isResting_ = resting;
    settled_ = isEnding_ && resting;
    frameCostMS_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return changed_;
}

QHash<QUuid, CanvasElement> CanvasMotionSession::layout() const
{
    QHash<QUuid, CanvasElement> result;
    for (int i : candidates()) {
        const CanvasElement& e = elements_[i];
        result.insert(e.id, withCanvasRect(e, presentation_.rectangles()[static_cast<std::size_t>(i)]));
    }
    return result;
}

QHash<QUuid, CanvasElement> CanvasMotionSession::finalLayout()
{
    // Plans again without the look-ahead, so this also holds for a drag still running.
    consumePath();
    planner_.solve(pinned_);
    QHash<QUuid, CanvasElement> result;
    for (int i : candidates()) {
        const CanvasRect& planned = planner_.rectangles()[static_cast<std::size_t>(i)];
        const auto d = pinned_.find(i);
        // Dragged elements take their size from the input, the others from the plan.
        const CanvasSize size = d != pinned_.end() ? d->second.size() : planned.size();
        const CanvasElement& e = elements_[i];
        result.insert(e.id, withCanvasRect(e, CanvasRect(planned.origin(), size)));
    }
    return result;
}

// Keyed by id, because a following session may number its elements differently.
QHash<QUuid, CanvasMotionSession::Presented> CanvasMotionSession::presentedState() const
{
    QHash<QUuid, Presented> result;
    for (int i : candidates()) {
        result.insert(elements_[i].id,
                      Presented{presentation_.rectangles()[static_cast<std::size_t>(i)],
                                velocities_[static_cast<std::size_t>(i)]});
    }
    return result;
}

} // namespace quorvel
