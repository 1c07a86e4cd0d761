/*
 * Moves pinned rectangles to their targets and pushes others away until the gap holds, remembering
 * the contacts between calls. A solve drops contacts that slid apart, sweeps the pinned rectangles
 * for new ones, projects onto the contacts, and then follows pushes outward, projecting again when
 * that made new contacts. If no contact is left to turn when a projection fails, rectangles and
 * contacts return to their state before the call. Rectangles and the spatial index change
 * together, and contacts_, its two lookup sets and the cached graphs must stay in step.
 */
#include "canvas_engine/canvas_contact_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

constexpr double epsilon = 0.000001;
// Contacts whose rectangles slide apart on the cross axis by more than the
// gap plus this slack stop holding.
constexpr double crossSlack = 8;

const CanvasRect* find(const CanvasContactSolver::RectMap& map, int i)
{
    const auto it = map.find(i);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

// The working set of one solve() and the rectangles as they stood before it.
// Rectangles are journaled on their first write, so a call costs in
// proportion to what it touches rather than to the board.
struct CanvasContactSolver::CallState {
    CanvasContactSolver& solver;
    std::vector<int> working;

    explicit CallState(CanvasContactSolver& s) : solver(s) {}

    // Runs on each way out of solve and clears only the marks this call set, so the next call
    // starts with none and pays nothing for untouched rectangles.
    ~CallState()
    {
        for (int w : working)
            solver.inWorking_[w] = 0;
        for (int t : solver.touched_)
            solver.journaled_[t] = 0;
        solver.touched_.clear();
    }

    bool inWorking(int i) const { return solver.inWorking_[i] != 0; }
    // A rectangle that solve moves has to be in the working set, because reject restores and the
    // final result reports nothing outside it.
    void addWorking(int i)
    {
        if (!solver.inWorking_[i]) {
            solver.inWorking_[i] = 1;
            working.push_back(i);
        }
    }
    // Gives the rectangle as it stood when the call began: the journaled copy once it has been
    // written, otherwise the live one.
    const CanvasRect& previous(int i) const
    {
        return solver.journaled_[i] ? solver.before_[i] : solver.rectangles_[i];
    }
};

std::size_t CanvasContactSolver::ContactHash::operator()(const Contact& c) const noexcept
{
    // For non-negative indices the three parts occupy separate bits, so distinct contacts differ
    // before hashing. First 1, second 2 and vertical give 2^33 + 4 + 1.
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.first)) << 33)
                                      ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.second)) << 1)
                                      ^ (c.vertical ? 1u : 0u));
}

// The key ignores order and orientation: (5, 2) and (2, 5) both give 2 in the high half and 5 in
// the low half. One key therefore stands for any contact between the two.
std::uint64_t CanvasContactSolver::pairKey(int a, int b)
{
    const auto lo = static_cast<std::uint32_t>(std::min(a, b));
    const auto hi = static_cast<std::uint32_t>(std::max(a, b));
    return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

bool CanvasContactSolver::overlaps(const CanvasRect& a, const CanvasRect& b, double gap)
{
    // The tolerance keeps rectangles resting exactly one gap apart from counting as too close
    // through rounding.
    return horizontalSeparation(a, b) < gap - epsilon && verticalSeparation(a, b) < gap - epsilon;
}

CanvasContactSolver::CanvasContactSolver(std::vector<CanvasRect> rectangles, double gap,
                                         const CanvasBoundsTree* preparedIndex, const RectMap& presented,
                                         const std::vector<int>& refresh)
    : preferred_(std::move(rectangles))
    , gap_(gap)
{
    // Everything inside works on standardised rectangles, so an origin is
    // always the minimum corner.
    for (CanvasRect& r : preferred_)
        r = r.standardized();
    rectangles_ = preferred_;
    const std::size_t n = preferred_.size();
    for (const auto& [i, presentedRect] : presented) {
        if (i < 0 || static_cast<std::size_t>(i) >= n)
            continue;
        const CanvasRect rect = presentedRect.standardized();
        // affected_ holds the rectangles away from their preferred place. Each solve takes them
        // into its working set, which is how they get a chance to return.
        if (!(rect == preferred_[i])) {
            rectangles_[i] = rect;
            affected_.insert(i);
        }
    }
    lower_.assign(n, -std::numeric_limits<double>::infinity());
    upper_.assign(n, std::numeric_limits<double>::infinity());
    values_.assign(n, 0);
    projectedX_.resize(n);
    projectedY_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        projectedX_[i] = rectangles_[i].minX();
        projectedY_[i] = rectangles_[i].minY();
    }
    inWorking_.assign(n, 0);
    journaled_.assign(n, 0);
    before_.resize(n);

    if (!preparedIndex) {
        for (std::size_t i = 0; i < n; ++i)
            index_.insert(static_cast<int>(i), rectangles_[i]);
    } else {
        index_ = *preparedIndex;
        for (int i : refresh) {
            if (i >= 0 && static_cast<std::size_t>(i) < n)
                index_.insert(i, rectangles_[i]);
        }
        // Entries equal to their preferred rectangle are moved too, since the prepared tree may
        // hold a different place for them.
        for (const auto& entry : presented) {
            if (entry.first >= 0 && static_cast<std::size_t>(entry.first) < n)
                index_.insert(entry.first, rectangles_[entry.first]);
        }
    }
}

void CanvasContactSolver::set(int i, const CanvasRect& rect)
{
    if (rectangles_[i] == rect)
        return;
    // Only the first write of a call is journaled. A later one would overwrite the starting
    // rectangle that previous() and reject rely on.
    if (!journaled_[i]) {
        journaled_[i] = 1;
        before_[i] = rectangles_[i];
        touched_.push_back(i);
    }
    rectangles_[i] = rect;
    index_.insert(i, rect);
}

void CanvasContactSolver::clearGraphs()
{
    graphs_[0].reset();
    graphs_[1].reset();
}

// Does not look for duplicates, so callers test pairs_ or contactSet_ first. The graphs are
// dropped because they hold their own copies of the edges.
void CanvasContactSolver::addContact(const Contact& c)
{
    contacts_.push_back(c);
    contactSet_.insert(c);
    pairs_.insert(pairKey(c.first, c.second));
    clearGraphs();
}

void CanvasContactSolver::replaceContacts(std::vector<Contact> contacts)
{
    contacts_ = std::move(contacts);
    contactSet_.clear();
    pairs_.clear();
    for (const Contact& c : contacts_) {
        contactSet_.insert(c);
        pairs_.insert(pairKey(c.first, c.second));
    }
    clearGraphs();
}

// Keys of both maps index the arrays unchecked and must be valid. An empty pin map returns at once
// without counting as a rejection.
std::vector<int> CanvasContactSolver::solve(const RectMap& pinned, const RectMap* preferences)
{
    if (pinned.empty())
        return {};

    CallState call(*this);
    // Taken before the contacts that slid apart are dropped, so a rejection brings those back as
    // well.
    const std::vector<Contact> previousContacts = contacts_;
    std::vector<Contact> attempted;

    // Where a rectangle wants to be: its pinned target first, then the caller's preference, then
    // its preferred place. The next helper differs only in its last fallback, which is where the
    // rectangle is now.
    auto source = [&](int i) -> const CanvasRect& {
        if (const CanvasRect* p = find(pinned, i))
            return *p;
        if (preferences) {
            if (const CanvasRect* p = find(*preferences, i))
                return *p;
        }
        return preferred_[i];
    };
    auto current = [&](int i) -> const CanvasRect& {
        if (const CanvasRect* p = find(pinned, i))
            return *p;
        if (preferences) {
            if (const CanvasRect* p = find(*preferences, i))
                return *p;
        }
        return rectangles_[i];
    };

    for (int a : affected_)
        call.addWorking(a);
    for (const auto& entry : pinned)
        call.addWorking(entry.first);
    if (preferences) {
        for (const auto& entry : *preferences)
            call.addWorking(entry.first);
    }

    // Contacts whose rectangles slid apart on the cross axis no longer hold.
    {
        std::vector<Contact> kept;
        kept.reserve(contacts_.size());
        for (const Contact& c : contacts_) {
            const CanvasRect& a = current(c.first);
            const CanvasRect& b = current(c.second);
            const double cross = c.vertical ? horizontalSeparation(a, b) : verticalSeparation(a, b);
            // With a gap of 16, a side-by-side contact is dropped once the vertical separation
            // passes 24. The slack stops a contact from flickering at the edge.
            if (!(cross > gap_ + crossSlack))
                kept.push_back(c);
        }
        // Replacing an unchanged list would throw away the cached graphs for nothing.
        if (kept.size() != contacts_.size())
            replaceContacts(std::move(kept));
    }
    for (const Contact& c : contacts_) {
        call.addWorking(c.first);
        call.addWorking(c.second);
    }

    // Sweep each pinned rectangle from where it is to its target and make
    // contacts with the neighbours it runs into on the way.
    for (const auto& [i, target] : pinned) {
        const CanvasRect from = rectangles_[i];
        if (from.minX() == target.minX() && from.minY() == target.minY())
            continue;
        queryScratch_.clear();
        // This box covers the whole path and, on a diagonal move, also corners the rectangle does
        // not cross; sweptContact sorts those out. The hits are then ordered by index, because the
        // tree's order depends on its shape and would leak into the contact order.
        index_.query(from.united(target).grownBy(gap_), queryScratch_);
        std::sort(queryScratch_.begin(), queryScratch_.end());
        for (int u : queryScratch_) {
            if (u == i || isPinned(pinned, u) || pairs_.count(pairKey(i, u)))
                continue;
            if (const auto c = sweptContact(i, u, from, target)) {
                addContact(*c);
                call.addWorking(u);
            }
        }
    }

    // Must come after the sweep, which needs the old places in rectangles_ as the start of each
    // motion.
    for (const auto& [i, target] : pinned)
        set(i, target.standardized());

    // Each failed projection turns one contact not yet tried. Pairs are not added here and each
    // has at most four possible contacts, so the retries come to an end.
    while (!project(call.working, pinned, preferences)) {
        if (!replan(pinned, attempted))
            return reject(call, previousContacts);
        ++replans_;
    }

    // Settle: push every rectangle that is now too close to a moved one out
    // of its way, and follow the pushes outward.
    std::vector<int> queue;
    for (int w : call.working) {
        // Pinned rectangles are queued even when they did not move, since others may now be too
        // close to them.
        if (!(rectangles_[w] == call.previous(w)) || isPinned(pinned, w))
            queue.push_back(w);
    }
    std::sort(queue.begin(), queue.end());
    std::size_t j = 0;
    bool madeContact = false;
    std::vector<int> neighbours;
    for (;;) {
        // The queue grows while it is read. A pair is pushed at most once, because the push
        // records a contact and the test on pairs_ skips it from then on, so the loop ends.
        while (j < queue.size()) {
            const int m = queue[j++];
            neighbours.clear();
            index_.query(rectangles_[m].grownBy(gap_), neighbours);
            std::sort(neighbours.begin(), neighbours.end());
            const bool mPinned = isPinned(pinned, m);
            for (int k : neighbours) {
                if (k == m || (mPinned && isPinned(pinned, k)))
                    continue;
                const CanvasRect& mr = rectangles_[m];
                if (!overlaps(mr, rectangles_[k], gap_))
                    continue;
                if (pairs_.count(pairKey(m, k)))
                    continue;
                const Contact c = contact(m, k, call);
                if (!contactSet_.count(c)) {
                    addContact(c);
                    madeContact = true;
                }
                // A rectangle reached for the first time starts from its wanted place and joins
                // the working set, which lets projections move it and a rejection restore it.
                if (!call.inWorking(k)) {
                    set(k, source(k));
                    call.addWorking(k);
                }
                // A pinned neighbour stays put. The contact just recorded leaves it to the
                // projection to move m instead.
                if (isPinned(pinned, k))
                    continue;
                CanvasRect kr = rectangles_[k];
                const CanvasRect& mNow = rectangles_[m];
                if (c.vertical) {
                    // With a gap of 10, m ending at 100 puts the lower rectangle at 110. If m is
                    // the lower one and starts at 60, a rectangle 40 high goes to 60 - 10 - 40 =
                    // 10.
                    kr.y = c.first == m ? mNow.maxY() + gap_ : mNow.minY() - gap_ - kr.height;
                } else {
                    kr.x = c.first == m ? mNow.maxX() + gap_ : mNow.minX() - gap_ - kr.width;
                }
                set(k, kr);
                queue.push_back(k);
            }
        }
        if (!madeContact)
            break;

        // Pushes ignore standing contacts, so a new contact calls for another projection. The
        // places noted here show which rectangles that projection moved.
        std::vector<std::pair<int, CanvasRect>> noted;
        noted.reserve(call.working.size());
        for (int w : call.working)
            noted.emplace_back(w, rectangles_[w]);
        if (!project(call.working, pinned, preferences)) {
            if (!replan(pinned, attempted))
                return reject(call, previousContacts);
            ++replans_;
            break;
        }
        std::vector<int> changed;
        for (const auto& [w, rect] : noted) {
            if (!(rectangles_[w] == rect))
                changed.push_back(w);
        }
        std::sort(changed.begin(), changed.end());
        bool crowded = false;
        // Only rectangles the projection moved can have run into something new. One close pair
        // without a contact is enough to start another round of pushes from them.
        for (int r : changed) {
            neighbours.clear();
            index_.query(rectangles_[r].grownBy(gap_), neighbours);
            for (int k : neighbours) {
                if (k == r || (isPinned(pinned, r) && isPinned(pinned, k)))
                    continue;
                if (overlaps(rectangles_[r], rectangles_[k], gap_) && !pairs_.count(pairKey(r, k))) {
                    crowded = true;
                    break;
                }
            }
            if (crowded)
                break;
        }
        if (!crowded)
            break;
        queue = std::move(changed);
        j = 0;
        madeContact = false;
    }

    std::vector<int> result;
    for (int w : call.working) {
        if (!(rectangles_[w] == call.previous(w)))
            result.push_back(w);
        // A rectangle back at its preferred place needs no further care and leaves affected_,
        // unless it is pinned, in which case its entry stays as it was.
        if (rectangles_[w] == preferred_[w]) {
            if (!isPinned(pinned, w))
                affected_.erase(w);
        } else {
            affected_.insert(w);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Finds when the moving rectangle comes within the gap of the other on both axes, with 0 as the
// start of the motion and 1 as its end. Returns nothing when they do not meet on the way or
// already started too close.
std::optional<CanvasContactSolver::Contact> CanvasContactSolver::sweptContact(int moving, int other,
                                                                              const CanvasRect& from,
                                                                              const CanvasRect& to) const
{
    const CanvasRect& o = rectangles_[other];
    constexpr double inf = std::numeric_limits<double>::infinity();

    // The parameter interval of the straight motion from `from` to `to`
    // during which the moving rectangle is inside `o` grown by the gap, on
    // one axis.
    auto interval = [&](double delta, double start, double extent, double oMin, double oMax, double& s0,
                        double& s1) {
        // Without motion on this axis the rectangle is inside the band for the whole time or not
        // at all, and dividing by delta would be meaningless.
        if (std::abs(delta) < epsilon) {
            if (!(oMin - extent - gap_ < start && start < oMax + gap_))
                return false;
            s0 = -inf;
            s1 = inf;
            return true;
        }
        // Moving 0 to 100 right by 200 towards 150 to 250 with a gap of 10 gives (150 - 100 - 10)
        // / 200 = 0.2 and 260 / 200 = 1.3. A leftward motion yields them in reverse, hence the min
        // and max.
        const double a = (oMin - extent - gap_ - start) / delta;
        const double b = (oMax + gap_ - start) / delta;
        s0 = std::min(a, b);
        s1 = std::max(a, b);
        return true;
    };

    const double dx = to.minX() - from.minX();
    const double dy = to.minY() - from.minY();
    double xs = 0, xe = 0, ys = 0, ye = 0;
    if (!interval(dx, from.minX(), from.maxX() - from.minX(), o.minX(), o.maxX(), xs, xe))
        return std::nullopt;
    if (!interval(dy, from.minY(), from.maxY() - from.minY(), o.minY(), o.maxY(), ys, ye))
        return std::nullopt;
    // Both axes must be close at once, so the later entry and the earlier exit bound the contact.
    const double enter = std::max(xs, ys);
    const double leave = std::min(xe, ye);
    if (enter < -epsilon)
        return std::nullopt; // already too close at the start
    if (!(leave > 0 && enter <= 1 && enter < leave))
        return std::nullopt;

    bool vertical;
    // The axis that closes last is the one the rectangles meet on. When both close together, a
    // corner hit, the larger separation at the target decides.
    if (std::abs(xs - ys) >= epsilon) {
        vertical = xs < ys; // the vertical gap closes last
    } else {
        vertical = verticalSeparation(to, o) >= horizontalSeparation(to, o);
    }
    const double cross = vertical ? horizontalSeparation(to, o) : verticalSeparation(to, o);
    if (cross > gap_ + crossSlack)
        return std::nullopt; // only grazes past
    const double d = vertical ? dy : dx;
    // Moving right or down means arriving from the left or above, so the moving rectangle comes
    // first.
    if (d > 0)
        return Contact{moving, other, vertical};
    return Contact{other, moving, vertical};
}

// Chooses orientation and order from the places before the call, because by now the two overlap
// and their present places may no longer tell which side each came from.
CanvasContactSolver::Contact CanvasContactSolver::contact(int a, int b, const CallState& call) const
{
    const CanvasRect& pa = call.previous(a);
    const CanvasRect& pb = call.previous(b);
    const double pxs = horizontalSeparation(pa, pb);
    const double pys = verticalSeparation(pa, pb);
    bool horizontal;
    // The allowance of 0.001 accepts pairs that rested at the gap but for rounding. With a gap of
    // 10, earlier separations of 10 across and 0 down make the contact horizontal.
    if (pxs >= gap_ - 0.001 && pys < gap_) {
        horizontal = true; // they were side by side
    } else if (pys >= gap_ - 0.001 && pxs < gap_) {
        horizontal = false; // they were stacked
    } else {
        // The earlier places do not settle it, so the axis with more room now is used; a tie gives
        // a vertical contact.
        horizontal = horizontalSeparation(rectangles_[a], rectangles_[b])
                     > verticalSeparation(rectangles_[a], rectangles_[b]);
    }
    if (horizontal)
        return pa.midX() < pb.midX() ? Contact{a, b, false} : Contact{b, a, false};
    return pa.midY() < pb.midY() ? Contact{a, b, true} : Contact{b, a, true};
}

// Turns the first untried contact that touches a pinned rectangle onto the other axis. Returns
// false when there is none or the turned one already exists, and the contact removed by then is
// put back by reject. pairs_ needs no change, as the pair stays the same.
bool CanvasContactSolver::replan(const RectMap& pinned, std::vector<Contact>& attempted)
{
    auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Contact& c) {
        return std::find(attempted.begin(), attempted.end(), c) == attempted.end()
               && (isPinned(pinned, c.first) || isPinned(pinned, c.second));
    });
    if (it == contacts_.end())
        return false;
    const Contact c = *it;
    contacts_.erase(it);
    contactSet_.erase(c);
    clearGraphs();
    attempted.push_back(c);

    const bool vertical = !c.vertical;
    const CanvasRect& a = rectangles_[c.first];
    const CanvasRect& b = rectangles_[c.second];
    // The present midpoints decide the new order: if 1 was left of 2 and its midpoint is higher,
    // it goes above 2; otherwise 2 goes above 1.
    const bool keep = vertical ? a.midY() < b.midY() : a.midX() < b.midX();
    const Contact flipped = keep ? Contact{c.first, c.second, vertical} : Contact{c.second, c.first, vertical};
    if (contactSet_.count(flipped))
        return false;
    contacts_.push_back(flipped);
    contactSet_.insert(flipped);
    return true;
}

// Restores rectangles and index entries straight from the journal. affected_ needs no repair,
// because solve updates it only after succeeding.
std::vector<int> CanvasContactSolver::reject(CallState& call, std::vector<Contact> previousContacts)
{
    for (int w : call.working) {
        const CanvasRect before = call.previous(w);
        if (!(rectangles_[w] == before)) {
            rectangles_[w] = before;
            index_.insert(w, before);
        }
    }
    replaceContacts(std::move(previousContacts));
    ++rejectedCommands_;
    return {};
}

// Both solvers must number the same rectangles alike, as contacts of one are looked up in the
// arrays of the other. Where both know a pair, the other solver's contact wins.
void CanvasContactSolver::alignContacts(const CanvasContactSolver& other)
{
    std::vector<Contact> merged = other.contacts_;
    for (const Contact& c : contacts_) {
        if (other.pairs_.count(pairKey(c.first, c.second)))
            continue;
        const CanvasRect& a = other.rectangles_[c.first];
        const CanvasRect& b = other.rectangles_[c.second];
        // The room is measured in the contact's own direction: a ending at 100 and b starting at
        // 115 leave 15, enough for a gap of 10. In reversed order it is negative and the contact
        // is dropped.
        const double room = c.vertical ? b.minY() - a.maxY() : b.minX() - a.maxX();
        if (room >= gap_ - epsilon)
            merged.push_back(c);
    }
    // An identical list keeps the cached graphs; the comparison also takes order into account.
    if (merged != contacts_)
        replaceContacts(std::move(merged));
}

} // namespace quorvel
