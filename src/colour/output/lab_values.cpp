#include "colour/output/lab_values.h"

#include <algorithm>
#include <utility>

namespace quorvel {

LabValues::LabValues(std::initializer_list<double> values)
{
    assign(values);
}

LabValues::LabValues(std::span<const double> values)
{
    assign(values);
}

LabValues::LabValues(const LabValues& other)
{
    assign(other);
}

LabValues::LabValues(LabValues&& other) noexcept
{
    *this = std::move(other);
}

LabValues& LabValues::operator=(const LabValues& other)
{
    if (this != &other) {
        release();
        assign(other);
    }
    return *this;
}

LabValues& LabValues::operator=(LabValues&& other) noexcept
{
    if (this != &other) {
        release();
        if (other.onHeap())
            heap_ = other.heap_;
        else
            std::copy(other.local_, other.local_ + other.size_, local_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

LabValues::~LabValues()
{
    release();
}

bool operator==(const LabValues& first, const LabValues& second) noexcept
{
    return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

void LabValues::assign(std::span<const double> values)
{
    if (values.size() > kInPlace)
        heap_ = new double[values.size()];
    size_ = values.size();
    std::copy(values.begin(), values.end(), data());
}

void LabValues::release() noexcept
{
    if (onHeap())
        delete[] heap_;
    size_ = 0;
}

} // namespace quorvel
