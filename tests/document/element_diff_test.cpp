/*
 * Checks that the difference between two element lists can turn either list into the other. The
 * table cases and a seeded random run pass a before and an after list to ElementDiff::between and
 * hold the result to the same laws: applying it gives after, applying its reverse gives before,
 * and the reverse equals the difference taken the other way round. Further tests undo an edit on a
 * list that has changed since, drop or refresh entries by id, and check that copies of a kind
 * share their payload until one is written.
 */
#include "document/element_diff.h"

#include "values/element_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace quorvel {
namespace {

// Notes "a", "b", "c"… with fixed ids: the letter picks the id, so the same
// letter on both sides is the same element.
CanvasElement note(char letter, double x = 0, const QString& text = {})
{
    // The stacking index also follows the letter: "a" gets 1 and "c" gets 3. The restack cases
    // therefore change only the order in the list, never an element's index.
    CanvasElement element(QPointF(x, 0), QSizeF(100, 80), letter - 'a' + 1,
                          CanvasElementKind::note(text.isEmpty() ? QString(QLatin1Char(letter)) : text));
    // Replaces the id with the fixed one for the letter; without this, two lists built from the
    // same letters need not hold the same elements.
    element.id = testing::fixedUuid(letter - 'a' + 1);
    return element;
}

// The order of the letters is the order of the list, so "cab" holds the same elements as "abc" in
// another order. An empty string gives an empty list.
QList<CanvasElement> notes(const char* letters)
{
    QList<CanvasElement> list;
    for (const char* c = letters; *c; ++c)
        list.append(note(*c));
    return list;
}

// The reverse of notes(): the number in the first field of the id becomes a letter again, 1 giving
// "a". It reads ids and not texts, so an element with a new text keeps its letter.
QString idsText(const QList<CanvasElement>& elements)
{
    QString text;
    for (const CanvasElement& element : elements)
        text += QChar(u'a' + element.id.data1 - 1);
    return text;
}

// The counts are the expected entries in each part of the diff. The restacked flag concerns the
// elements present on both sides: going from "ac" to "abc" shifts "c" but does not set it.
struct DiffCase {
    const char* name;
    QList<CanvasElement> before;
    QList<CanvasElement> after;
    int added;
    int updated;
    int removed;
    bool restacked;
};

// The list is taken by value, so the caller's stays as it was. The index is a place in the list,
// not a letter, and must exist.
QList<CanvasElement> moved(QList<CanvasElement> list, qsizetype index, double x)
{
    list[index].position.setX(x);
    return list;
}

// Replaces the kind only. Id, position and size stay, so the diff must see an update and not a
// removal with an addition.
QList<CanvasElement> retexted(QList<CanvasElement> list, qsizetype index, const QString& text)
{
    list[index].kind = CanvasElementKind::note(text);
    return list;
}

// In the combined case "abcd" becomes "ebda" with the last element moved to 9: "e" is added, "a"
// updated and "c" removed. The kept elements go from a, b, d to b, d, a, so the order is recorded
// as well.
const DiffCase kCases[] = {
    {"Unchanged", notes("abc"), notes("abc"), 0, 0, 0, false},
    {"Empty", {}, {}, 0, 0, 0, false},
    {"MoveOne", notes("abcd"), moved(notes("abcd"), 2, 50), 0, 1, 0, false},
    {"NewText", notes("abc"), retexted(notes("abc"), 0, "changed"), 0, 1, 0, false},
    {"AddAtEnd", notes("ab"), notes("abc"), 1, 0, 0, false},
    {"AddInMiddle", notes("ac"), notes("abc"), 1, 0, 0, false},
    {"AddToEmpty", {}, notes("ab"), 2, 0, 0, false},
    {"RemoveFromMiddle", notes("abcd"), notes("ad"), 0, 0, 2, false},
    {"RemoveAll", notes("abc"), {}, 0, 0, 3, false},
    {"Restack", notes("abc"), notes("cab"), 0, 0, 0, true},
    {"RestackMoveAddRemove", notes("abcd"), moved(notes("ebda"), 3, 9), 1, 1, 1, true},
    {"SwapTwo", notes("ab"), notes("ba"), 0, 0, 0, true},
};

class ElementDiffLaws : public ::testing::TestWithParam<DiffCase> {};

TEST_P(ElementDiffLaws, ShapeAndLaws)
{
    const DiffCase& c = GetParam();
    const ElementDiff diff = ElementDiff::between(c.before, c.after);
    EXPECT_EQ(diff.added.size(), c.added);
    EXPECT_EQ(diff.updated.size(), c.updated);
    EXPECT_EQ(diff.removed.size(), c.removed);
    // Both orders are recorded or neither is, because the reversed diff needs the earlier order
    // just as the diff needs the later one.
    EXPECT_EQ(diff.orderAfter.has_value(), c.restacked);
    EXPECT_EQ(diff.orderBefore.has_value(), c.restacked);

    EXPECT_EQ(diff.applied(c.before), c.after);
    EXPECT_EQ(diff.reversed().applied(c.after), c.before);
    // This asks for more than a working undo: both ways of building the reverse must give equal
    // diffs, including the order of the entries inside.
    EXPECT_EQ(diff.reversed(), ElementDiff::between(c.after, c.before));
    EXPECT_EQ(diff.reversed().reversed(), diff);
    EXPECT_TRUE(ElementDiff::between(c.before, c.before).isEmpty());
    EXPECT_TRUE(ElementDiff::between(c.after, c.after).isEmpty());
    // A pure restack has no added, updated or removed entries, yet it must not count as empty.
    EXPECT_EQ(diff.isEmpty(), c.before == c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementDiffLaws, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The laws on random edits of a larger board: moves, new texts, additions,
// removals and restacks in any mix.
TEST(ElementDiff, LawsHoldForRandomEdits)
{
    // The seed is fixed and the standard defines this generator's output, so a failing round
    // number can be run again.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        QList<CanvasElement> before;
        for (char c = 'a'; c <= 'z'; ++c) {
            if (rng() % 3 != 0)
                before.append(note(c, rng() % 50));
        }
        QList<CanvasElement> after;
        for (const CanvasElement& element : before) {
            if (rng() % 6 == 0)
                continue;
            // The two edits are drawn separately, so one element may get a new place and a new
            // text and still be a single update.
            CanvasElement edited = element;
            if (rng() % 5 == 0)
                edited.position.setX(edited.position.x() + 1);
            if (rng() % 9 == 0)
                edited.kind = CanvasElementKind::note(QStringLiteral("edited"));
            after.append(edited);
        }
        for (char c = 'A'; c <= 'F'; ++c) {
            // The extra one in the range allows insertion at the very end, and avoids a division
            // by zero when every element was dropped.
            if (rng() % 4 == 0)
                after.insert(rng() % (after.size() + 1), note(static_cast<char>(c - 'A' + 'z' + 1)));
        }
        if (rng() % 3 == 0 && after.size() > 1)
            std::swap(after[0], after[after.size() - 1]);

        const ElementDiff diff = ElementDiff::between(before, after);
        ASSERT_EQ(diff.applied(before), after) << round;
        ASSERT_EQ(diff.reversed().applied(after), before) << round;
        ASSERT_EQ(diff.reversed(), ElementDiff::between(after, before)) << round;
    }
}

// Undo after another window changed the board: the other window's elements
// and changes stay.
TEST(ElementDiff, AppliedOnAChangedArrayKeepsTheOtherChanges)
{
    const QList<CanvasElement> before = notes("abc");
    // The edit moves "a" from 0 to 70 and adds "d".
    const QList<CanvasElement> after = moved(notes("abcd"), 0, 70);
    const ElementDiff edit = ElementDiff::between(before, after);

    QList<CanvasElement> elsewhere = after;
    elsewhere[1].position.setX(33); // "b" moved by another window
    elsewhere.append(note('e'));    // and "e" added there
    // The reversed edit names only "a" and "d": it puts the first back and removes the second, and
    // passes over "b" and "e".
    const QList<CanvasElement> undone = edit.reversed().applied(elsewhere);
    EXPECT_EQ(idsText(undone), QStringLiteral("abce"));
    EXPECT_EQ(undone[0].position.x(), 0);  // our move undone
    EXPECT_EQ(undone[1].position.x(), 33); // theirs kept
}

TEST(ElementDiff, ForgetAndRefreshTouchOnlyTheNamedIds)
{
    // Here "a" moves, "c" is removed and "d" is added, so ids() must gather from all three parts.
    // The unchanged "b" is absent.
    ElementDiff diff = ElementDiff::between(notes("abc"), moved(notes("abd"), 0, 5));
    EXPECT_EQ(diff.ids(), (QSet<QUuid>{note('a').id, note('c').id, note('d').id}));
    diff.forget({note('c').id});
    EXPECT_EQ(diff.ids(), (QSet<QUuid>{note('a').id, note('d').id}));

    CanvasElement refreshed = note('d');
    refreshed.position.setX(99);
    // The entry is found by id and takes the new state as its result, so "d" is now added at 99
    // instead of 0.
    diff.refreshAfter(refreshed);
    ASSERT_EQ(diff.added.size(), 1);
    EXPECT_EQ(diff.added[0].element.position.x(), 99);
}

// An edit in place records no order, and shares the elements it keeps.
TEST(ElementDiff, AnEditInPlaceKeepsNoOrder)
{
    QList<CanvasElement> board;
    for (int i = 0; i < 1000; ++i) {
        CanvasElement element = note('a', i);
        // The letter would give all thousand elements the same id, so each gets its own.
        element.id = QUuid::createUuid();
        board.append(element);
    }
    QList<CanvasElement> edited = board;
    edited[500].position.setX(-1);
    const ElementDiff diff = ElementDiff::between(board, edited);
    EXPECT_EQ(diff.updated.size(), 1);
    EXPECT_FALSE(diff.orderAfter);
}

TEST(CanvasElementKind, CopiesSharePayloadUntilWritten)
{
    const CanvasElementKind original = CanvasElementKind::note(QStringLiteral("text"));
    CanvasElementKind copy = original;
    // Addresses are compared, not values. The const view matters: asking a non-const kind for its
    // payload gives it a copy of its own, and the addresses would differ.
    EXPECT_EQ(&original.payload(), &std::as_const(copy).payload());
    std::get<QString>(copy.payload()) = QStringLiteral("other");
    EXPECT_EQ(*original.noteText(), QStringLiteral("text"));
    EXPECT_EQ(*copy.noteText(), QStringLiteral("other"));
    EXPECT_FALSE(original == copy);

    CanvasElementKind moved = std::move(copy);
    EXPECT_EQ(*moved.noteText(), QStringLiteral("other"));
    EXPECT_EQ(*copy.noteText(), QStringLiteral("other")); // NOLINT: a moved-from kind stays usable
}

} // namespace
} // namespace quorvel
