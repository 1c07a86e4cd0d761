#pragma once

#include <iterator>
#include <vector>

namespace quorvel {

// A stable merge sort that needs only a "comes before" test: an element of
// the right run is taken first only when it comes before the left one. It
// stays well defined (and inside the range) when the test is not a strict
// weak ordering, unlike std::sort.
template <typename T, typename Before>
void stableMergeSort(std::vector<T>& values, Before before)
{
    const std::size_t count = values.size();
    if (count < 2)
        return;
    std::vector<T> buffer(values.size());
    std::vector<T>* from = &values;
    std::vector<T>* to = &buffer;
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t left = 0; left < count; left += 2 * width) {
            const std::size_t middle = std::min(left + width, count);
            const std::size_t right = std::min(left + 2 * width, count);
            std::size_t i = left;
            std::size_t j = middle;
            std::size_t k = left;
            while (i < middle && j < right)
                (*to)[k++] = before((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
            while (i < middle)
                (*to)[k++] = std::move((*from)[i++]);
            while (j < right)
                (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &values)
        values = std::move(*from);
}

} // namespace quorvel
