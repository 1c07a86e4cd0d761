#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

namespace quorvel {

// The CIE L*a*b* numbers of a palette colour, as the search index holds
// thousands of them: three (or none) sit in place instead of in a heap block
// of their own. A stored list of another length, which no processor writes,
// is kept as read, more than three of them on the heap.
class LabValues {
public:
    LabValues() noexcept = default;
    LabValues(std::initializer_list<double> values);
    explicit LabValues(std::span<const double> values);
    LabValues(const LabValues& other);
    LabValues(LabValues&& other) noexcept;
    LabValues& operator=(const LabValues& other);
    LabValues& operator=(LabValues&& other) noexcept;
    ~LabValues();

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const double* data() const noexcept { return onHeap() ? heap_ : local_; }
    double* data() noexcept { return onHeap() ? heap_ : local_; }
    const double* begin() const noexcept { return data(); }
    const double* end() const noexcept { return data() + size_; }
    double* begin() noexcept { return data(); }
    double* end() noexcept { return data() + size_; }
    const double& operator[](size_t index) const noexcept { return data()[index]; }
    double& operator[](size_t index) noexcept { return data()[index]; }

    friend bool operator==(const LabValues& first, const LabValues& second) noexcept;

private:
    static constexpr size_t kInPlace = 3;

    bool onHeap() const noexcept { return size_ > kInPlace; }
    void assign(std::span<const double> values);
    void release() noexcept;

    union {
        double local_[kInPlace] = {};
        double* heap_;
    };
    size_t size_ = 0;
};

static_assert(sizeof(LabValues) == 32);

} // namespace quorvel
