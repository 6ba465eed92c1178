#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/UsedExtents.h"
#include "runtime/Ref.h"

#include <cstdint>

// A used-area map over a list of block ranges, one run per range: the second pass
// of an image over the blocks that the first could not read. It is no volume:
// UsedExtents::volume() does not apply to it.
class COPYENGINE_API RangeExtents : public UsedExtents {
public:
    // Over its own copy of the list; empty Ref when memory is short.
    static Ref<RangeExtents> create(BadRangeList const& ranges);

    ~RangeExtents() override;

    // The next range; false after the last, the run then left as it was.
    bool next(uint32_t run[2]) override;
    // Back to the first range (usedOnly has no effect).
    void rewind(bool usedOnly) override;
    uint32_t getMaxGap() override;
    void setMaxGap(uint32_t blocks) override;
    // The tag of the range given last, whatever the size.
    uint32_t runInfo(uint64_t newSizeBlocks) override;

    // The sum of last - first + 1 over the ranges.
    uint32_t totalBlocks();

private:
    explicit RangeExtents(BadRangeList const& ranges);

    BadRangeList m_ranges;
    uint32_t m_cursor;
    uint32_t m_lastTag;
};
