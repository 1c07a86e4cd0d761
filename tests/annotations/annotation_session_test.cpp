// The annotation session: placing mode, the one draft, refusals while a
// draft is being edited, re-anchoring and the keyboard point.

#include "annotations/annotation_session.h"

#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/dates.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <functional>

namespace quorvel {
namespace {

// Fixed, distinct ids let the tests tell a create on the draft's own element from one elsewhere.
const QUuid kElement = QUuid(QStringLiteral("11111111-0000-4000-8000-000000000001"));
const QUuid kOther = QUuid(QStringLiteral("11111111-0000-4000-8000-000000000002"));

// Builds an annotation whose id depends only on n, padded to twelve digits, so stored(3) ends in
// 000000000003. Two calls with the same n give equal values, and tests compare a draft with a
// fresh call instead of keeping a copy.
ElementAnnotation stored(int n)
{
    ElementAnnotation a;
    a.id = QUuid(QStringLiteral("22222222-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
    a.body = QStringLiteral("Stored");
    return a;
}

// A region with zero width and height marks a single point; only x varies, which is enough to tell
// anchors apart.
AnnotationAnchor pointAnchor(double x)
{
    AnnotationAnchor anchor;
    anchor.region = AnnotationRegion { x, 0.5, 0, 0 };
    return anchor;
}

// These names stand for combinations of the session's flags and draft, which enter() produces and
// stateOf() reads back.
enum class State { Idle, Placing, Viewing, Editing, Repositioning };

// Puts a fresh session into a state.
void enter(AnnotationSession& s, State state)
{
    switch (state) {
    case State::Idle: break;
    case State::Placing: s.begin(std::nullopt); break;
    case State::Viewing: s.open(stored(1), kElement); break;
    case State::Editing: s.create(pointAnchor(0.1), kElement); break;
    // The order matters: a viewed annotation must be open before it can be re-anchored, and
    // begin() then turns on placing, without which stateOf() would not report Repositioning.
    case State::Repositioning:
        s.open(stored(1), kElement);
        s.setRepositioning(true);
        s.begin(kElement);
        break;
    }
}

// The checks run from the most specific to the least. Repositioning also has placing set, and
// placing can go on while a viewed draft stays open, so testing placing or the draft earlier would
// hide the other states.
State stateOf(const AnnotationSession& s)
{
    if (s.repositioning() && s.placing())
        return State::Repositioning;
    if (s.editingDraft())
        return State::Editing;
    if (s.placing())
        return State::Placing;
    return s.draft() ? State::Viewing : State::Idle;
}

TEST(AnnotationSession, TransitionTable)
{
    const QString busy = AnnotationSession::kBusyText;
    // Each row gives a start state, one operation, the state expected afterwards and the expected
    // error, where nullopt demands that no error is set.
    const struct {
        const char* name;
        State from;
        std::function<void(AnnotationSession&)> operation;
        State to;
        std::optional<QString> error;
    } cases[] = {
        { "idle begin", State::Idle, [](auto& s) { s.begin(std::nullopt); }, State::Placing, std::nullopt },
        { "viewing begin keeps the draft", State::Viewing, [](auto& s) { s.begin(kOther); }, State::Placing,
            std::nullopt },
        { "editing begin refused", State::Editing, [](auto& s) { s.begin(kOther); }, State::Editing, busy },
        { "placing create", State::Placing, [](auto& s) { s.create(pointAnchor(0.3), kElement); }, State::Editing,
            std::nullopt },
        { "viewing create", State::Viewing, [](auto& s) { s.create(pointAnchor(0.3), kOther); }, State::Editing,
            std::nullopt },
        { "repositioning create on the element", State::Repositioning,
            [](auto& s) { s.create(pointAnchor(0.7), kElement); }, State::Editing, std::nullopt },
        { "repositioning viewed, create elsewhere", State::Repositioning,
            [](auto& s) { s.create(pointAnchor(0.7), kOther); }, State::Editing, std::nullopt },
        { "editing create refused", State::Editing, [](auto& s) { s.create(pointAnchor(0.7), kOther); },
            State::Editing, busy },
        { "placing open", State::Placing, [](auto& s) { s.open(stored(2), kElement); }, State::Viewing,
            std::nullopt },
        { "editing open refused", State::Editing, [](auto& s) { s.open(stored(2), kElement); }, State::Editing,
            busy },
        { "any close", State::Editing, [](auto& s) { s.close(); }, State::Idle, std::nullopt },
    };
    // A new session for each row keeps a draft or an error from reaching the next one.
    for (const auto& c : cases) {
        AnnotationSession session;
        enter(session, c.from);
        c.operation(session);
        EXPECT_EQ(stateOf(session), c.to) << c.name;
        EXPECT_EQ(session.error(), c.error) << c.name;
    }
}

TEST(AnnotationSession, RefusedCreateKeepsPlacingMode)
{
    AnnotationSession s;
    s.create(pointAnchor(0.1), kElement);
    s.setPlacing(true);
    s.setRepositioning(true);
    s.create(pointAnchor(0.2), kOther);
    EXPECT_TRUE(s.placing());
    EXPECT_TRUE(s.repositioning());
    EXPECT_EQ(s.error(), AnnotationSession::kBusyText);
    EXPECT_EQ(s.draft()->value.anchor, pointAnchor(0.1));
}

TEST(AnnotationSession, NewDraftsAndReanchoring)
{
    // The manual clock stands still unless moved, so the draft's timestamps can be compared
    // exactly. It has to be set before create(), which stamps the draft.
    auto clock = std::make_shared<ManualClock>();
    AnnotationSession s;
    s.setClock(clock);
    s.create(pointAnchor(0.1), kElement);
    // A copy, because the session's own draft goes away with the close below.
    const AnnotationSession::Draft fresh = *s.draft();
    EXPECT_TRUE(fresh.value.body.isEmpty());
    EXPECT_FALSE(fresh.original);
    EXPECT_TRUE(fresh.editing);
    EXPECT_EQ(fresh.value.createdAt, referenceSeconds(clock->now()));
    EXPECT_EQ(fresh.value.updatedAt, fresh.value.createdAt);

    // Re-anchoring a viewed annotation keeps its id and original.
    s.close();
    // Opening is refused while a draft is being edited, so the new draft had to be closed first.
    s.open(stored(3), kElement);
    s.setRepositioning(true);
    s.begin(kElement);
    s.create(pointAnchor(0.9), kElement);
    EXPECT_EQ(s.draft()->value.id, stored(3).id);
    EXPECT_EQ(s.draft()->original, stored(3));
    EXPECT_EQ(s.draft()->value.anchor, pointAnchor(0.9));
    EXPECT_TRUE(s.draft()->editing);
    // A completed re-anchoring ends the mode, so the next create starts a new annotation.
    EXPECT_FALSE(s.repositioning());
}

TEST(AnnotationSession, ObserversHearOnlyRealChanges)
{
    AnnotationSession s;
    QSignalSpy spy(&s, &AnnotationSession::changed);
    s.close();
    EXPECT_EQ(spy.count(), 0); // an idle close notifies nobody

    s.begin(kElement);
    s.close();
    EXPECT_EQ(s.restrictedOwner(), kElement); // kept until the next begin

    s.open(stored(1), kElement);
    s.setPlacing(true);
    s.setError(QStringLiteral("x"));
    // Drops the signals from the setup, leaving only those of the second open to be counted.
    spy.clear();
    s.open(stored(1), kElement); // the same draft: not assigned again
    EXPECT_FALSE(s.placing());
    EXPECT_FALSE(s.error());
    // One signal for the cleared placing mode and one for the cleared error; assigning the equal
    // draft again would add a third.
    EXPECT_EQ(spy.count(), 2);
}

// Each coordinate is held in 0 to 1: 0.9 + 0.3 stops at 1 and 0.5 - 2 stops at 0. A NaN step must
// give 0, since a NaN kept in the position would spoil every later move.
TEST(AnnotationSession, KeyboardPointIsClamped)
{
    const struct {
        QPointF from;
        double dx;
        double dy;
        QPointF to;
    } cases[] = {
        { { 0.9, 0.5 }, 0.3, 0, { 1, 0.5 } },
        { { 0.5, 0.5 }, -2, 0.25, { 0, 0.75 } },
        { { 0.5, 0.5 }, std::nan(""), 0, { 0, 0.5 } },
    };
    for (const auto& c : cases) {
        AnnotationSession s;
        s.begin(std::nullopt);
        // The point starts at the centre, 0.5 and 0.5, after begin(), so moving by the difference
        // brings it to the row's start.
        s.moveKeyboard(c.from.x() - 0.5, c.from.y() - 0.5);
        s.moveKeyboard(c.dx, c.dy);
        EXPECT_EQ(s.keyboardPosition(), c.to);
    }
}

TEST(AnnotationSession, OneSessionPerDocument)
{
    CanvasDocument document;
    AnnotationSession& first = AnnotationSession::of(document);
    EXPECT_EQ(&first, &AnnotationSession::of(document));
    // The document is the QObject parent, so the session is deleted along with it.
    EXPECT_EQ(first.parent(), &document);
}

} // namespace
} // namespace quorvel
