#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Block ranges that could not be read, kept sorted by first block (then by last).
// Neighbours with the same tag that overlap or touch are merged into one range.
class COPYENGINE_API BadRangeList {
public:
    struct Range {
        uint32_t first;
        uint32_t last; // inclusive
        uint32_t tag;

        bool operator==(Range const& other) const
        {
            return first == other.first && last == other.last && tag == other.tag;
        }
    };

    BadRangeList();
    // Holds its own copy of the other list's ranges.
    BadRangeList(BadRangeList const& other);
    BadRangeList& operator=(BadRangeList const& other);
    ~BadRangeList();

    // False when memory is short (the list is then unchanged) or first > last.
    bool insert(uint32_t first, uint32_t last, uint32_t tag);
    // Adds a range behind every range there is, apart from the last (at least one
    // block between them), without looking at the others: loading a stored list
    // takes time in step with its length. False when it does not lie so, or when
    // memory is short.
    bool append(uint32_t first, uint32_t last, uint32_t tag);
    uint32_t count() const;
    Range get(uint32_t index) const;
    // The sum of last - first + 1 over the ranges.
    uint64_t totalBlocks() const;
    // Whether any range holds a block of [first, first + blocks).
    bool overlaps(uint64_t first, uint64_t blocks) const;

private:
    // The list, made at the first range; false when memory is short.
    bool haveList();
    void mergeAround(uint32_t index);
    Ref<TList<Range>> m_ranges;
};
