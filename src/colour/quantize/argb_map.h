/*
 * Keeps the entries in slots_ and marks the filled ones in used_, so that every colour, 0
 * included, can be a key. Insertion and lookup start at slotOf(key) and step forward until they
 * meet the key or a free slot. tryEmplace() grows the table before it is more than three quarters
 * full, so such a walk always ends. Growth goes through rehash(), which moves the entries and
 * leaves earlier pointers and iterators invalid.
 */
#pragma once

#include "colour/quantize/color_utils.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvel {

// A hash map keyed by packed colours, with open addressing in one flat
// array: the quantizers fill and read tens of thousands of entries per
// image, where node-based maps spend most of their time allocating.
// Iteration order depends only on the keys inserted, so it is the same on
// every run.
template <typename Value>
class ArgbMap {
public:
    using value_type = std::pair<Argb, Value>;

    ArgbMap() = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void reserve(size_t count)
    {
        size_t capacity = 16;
        // Leaves room for one entry more than `count`, because tryEmplace() tests for that even
        // when the key is present: reserve(11) gives 16 slots, reserve(12) gives 32.
        while (capacity * 3 < count * 4 + 4)
            capacity *= 2;
        if (capacity > slots_.size())
            rehash(capacity);
    }

    // The value of `key`, inserted as `initial` when absent; the flag says
    // whether it was inserted.
    std::pair<Value*, bool> tryEmplace(Argb key, const Value& initial)
    {
        // With 16 slots the thirteenth entry (13 * 4 > 16 * 3) doubles the table. This runs before
        // the search, since a new capacity changes the starting slot, so even a call for a present
        // key can move the entries.
        if ((size_ + 1) * 4 > slots_.size() * 3)
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
        size_t index = slotOf(key);
        while (used_[index]) {
            if (slots_[index].first == key)
                return {&slots_[index].second, false};
            // The capacity is a power of two, so the mask wraps the index: with 16 slots, 15 is
            // followed by 0.
            index = (index + 1) & (slots_.size() - 1);
        }
        used_[index] = 1;
        slots_[index] = {key, initial};
        ++size_;
        return {&slots_[index].second, true};
    }

    Value& operator[](Argb key) { return *tryEmplace(key, Value{}).first; }

    const Value* find(Argb key) const
    {
        // Also covers a map that was never filled, where used_ has no element to look at.
        if (size_ == 0)
            return nullptr;
        size_t index = slotOf(key);
        while (used_[index]) {
            if (slots_[index].first == key)
                return &slots_[index].second;
            index = (index + 1) & (slots_.size() - 1);
        }
        return nullptr;
    }

    size_t count(Argb key) const { return find(key) ? 1 : 0; }

    const Value& at(Argb key) const
    {
        const Value* value = find(key);
        if (!value)
            throw std::out_of_range("ArgbMap::at: no such colour");
        return *value;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ArgbMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator(const ArgbMap* map, size_t index)
            : map_(map)
            , index_(index)
        {
            // Moves to the first filled slot, so begin() on a map without entries equals end().
            skip();
        }
        const value_type& operator*() const { return map_->slots_[index_]; }
        const value_type* operator->() const { return &map_->slots_[index_]; }
        const_iterator& operator++()
        {
            ++index_;
            skip();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator previous = *this;
            ++*this;
            return previous;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        void skip()
        {
            while (index_ < map_->slots_.size() && !map_->used_[index_])
                ++index_;
        }
        const ArgbMap* map_;
        size_t index_;
    };

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots_.size()); }

    friend bool operator==(const ArgbMap& a, const ArgbMap& b)
    {
        if (a.size_ != b.size_)
            return false;
        // Keys are unique and the sizes match, so finding each entry of `a` in `b` is enough. The
        // arrays themselves can't be compared, as equal maps may differ in capacity.
        for (const auto& [key, value] : a) {
            const Value* other = b.find(key);
            if (!other || !(*other == value))
                return false;
        }
        return true;
    }

private:
    size_t slotOf(Argb key) const
    {
        // Fibonacci hashing: the top bits of the product spread neighbouring
        // colours over the table.
        const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(mixed >> shift_);
    }

    void rehash(size_t capacity)
    {
        std::vector<value_type> oldSlots = std::move(slots_);
        std::vector<uint8_t> oldUsed = std::move(used_);
        slots_.assign(capacity, value_type{});
        used_.assign(capacity, 0);
        size_ = 0;
        shift_ = 64;
        // Leaves as many top bits as the capacity needs: 16 halves four times, so shift_ becomes
        // 60 and slotOf() answers 0 to 15.
        for (size_t c = capacity; c > 1; c >>= 1)
            --shift_;
        for (size_t i = 0; i < oldSlots.size(); ++i) {
            // Starting slots depend on the capacity, so each entry is placed anew. Both callers
            // pass a larger capacity, so this doesn't trigger another rehash.
            if (oldUsed[i])
                tryEmplace(oldSlots[i].first, oldSlots[i].second);
        }
    }

    std::vector<value_type> slots_;
    std::vector<uint8_t> used_;
    size_t size_ = 0;
    int shift_ = 64;
};

} // namespace quorvel
