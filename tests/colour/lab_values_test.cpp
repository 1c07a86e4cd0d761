/*
 * Compares LabValues with the std::vector<double> it is built from, for lists of zero to seven
 * numbers. Length, content, equality and the effect of copying, moving and changing an element all
 * have to match what the vector would give, and a moved-from value has to be empty. The shared
 * lists feed every test.
 */
#include "colour/output/lab_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Lists of every length a stored colour may carry: none and three as
// processors write them, and the others as a foreign file may.
const std::vector<std::vector<double>>& lists()
{
    static const std::vector<std::vector<double>> all = {
        {},
        {53.2},
        {53.2, 80.1},
        {53.2, 80.1, 67.2},
        {53.2, 80.1, 67.2, 1.0},
        {1, 2, 3, 4, 5, 6, 7},
        {NAN, 0, 0},
    };
    return all;
}

// The same numbers in the same order, a NaN matching a NaN.
bool holds(const LabValues& values, const std::vector<double>& list)
{
    if (values.size() != list.size())
        return false;
    for (size_t i = 0; i < list.size(); ++i) {
        // NaN is unequal to itself, so a plain == would report the NaN list as changed.
        if (!(values[i] == list[i] || (std::isnan(values[i]) && std::isnan(list[i]))))
            return false;
    }
    // Walking begin() to end() has to give the same count as size().
    return std::vector<double>(values.begin(), values.end()).size() == list.size();
}

TEST(LabValues, KeepsEveryLength)
{
    for (const std::vector<double>& list : lists()) {
        const LabValues values(list);
        EXPECT_TRUE(holds(values, list)) << list.size();
        EXPECT_EQ(values.empty(), list.empty());
    }
    EXPECT_EQ((LabValues{50, 1, 2}), LabValues(std::vector<double>{50.0, 1.0, 2.0}));
}

TEST(LabValues, ComparesAsItsList)
{
    // The NaN list differs even from itself, and LabValues has to answer false there as the vector
    // does.
    for (const std::vector<double>& first : lists()) {
        for (const std::vector<double>& second : lists())
            EXPECT_EQ(LabValues(first) == LabValues(second), first == second) << first.size() << " / " << second.size();
    }
}

TEST(LabValues, CopiesMovesAndChangesKeepTheirOwnNumbers)
{
    for (const std::vector<double>& list : lists()) {
        // This is what the copy should hold once its first number is overwritten; the original
        // must not follow.
        const std::vector<double> changed = [&] {
            std::vector<double> values = list;
            if (!values.empty())
                values[0] = -1;
            return values;
        }();
        LabValues original(list);
        LabValues copy(original);
        if (!copy.empty())
            copy[0] = -1;
        EXPECT_TRUE(holds(copy, changed)) << list.size();
        EXPECT_TRUE(holds(original, list)) << list.size();

        LabValues moved(std::move(copy));
        EXPECT_TRUE(holds(moved, changed)) << list.size();
        EXPECT_TRUE(copy.empty()) << list.size();

        // The old content is five numbers here and one number below, so assignment has to replace
        // longer and shorter lists alike.
        LabValues assigned{1, 2, 3, 4, 5};
        assigned = original;
        EXPECT_TRUE(holds(assigned, list)) << list.size();
        LabValues moveAssigned{9};
        moveAssigned = std::move(moved);
        EXPECT_TRUE(holds(moveAssigned, changed)) << list.size();
        EXPECT_TRUE(moved.empty()) << list.size();
    }
}

} // namespace
} // namespace quorvel
