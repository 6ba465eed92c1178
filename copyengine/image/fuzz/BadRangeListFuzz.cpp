// Inserts into a bad range list from any bytes (each insert a first block, a
// length and a tag, near the start of the block numbers or near their end): the
// list stays sorted, ranges of one tag never join, and per tag it covers exactly
// the blocks inserted with that tag.
#include "copyengine/BadRangeList.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

constexpr uint32_t tags = 3;

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    FuzzInput input(data, size);
    BadRangeList list;
    std::set<std::pair<uint32_t, uint32_t>> model; // tag, block
    uint64_t inserted = 0;
    while (input.more() && inserted < 0x10000) {
        uint32_t const control = input.byte();
        uint32_t const at = input.byte() | input.byte() << 8;
        uint32_t const length = input.byte() % 64;
        uint32_t const tag = control % tags;
        // Half of the ranges lie at the top of the block numbers, where sums wrap.
        uint32_t const first = control & 0x80 ? 0xFFFFFFFFu - at : at;
        uint32_t const last = first + length < first ? 0xFFFFFFFFu : first + length;
        bool const reversed = control & 0x40;
        bool const taken = reversed ? list.insert(last, first, tag) : list.insert(first, last, tag);
        if (taken != (!reversed || first == last))
            std::abort();
        if (!taken)
            continue;
        for (uint64_t block = first; block <= last; ++block)
            model.insert({ tag, uint32_t(block) });
        inserted += last - first + 1;
    }

    std::set<std::pair<uint32_t, uint32_t>> covered;
    uint64_t total = 0;
    for (uint32_t i = 0; i < list.count(); ++i) {
        BadRangeList::Range const range = list.get(i);
        if (range.first > range.last)
            std::abort();
        if (i > 0) {
            BadRangeList::Range const previous = list.get(i - 1);
            if (previous.first > range.first || (previous.first == range.first && previous.last > range.last))
                std::abort();
        }
        for (uint32_t k = 0; k < i; ++k) {
            BadRangeList::Range const other = list.get(k);
            if (other.tag == range.tag && uint64_t(other.last) + 1 >= range.first
                && uint64_t(range.last) + 1 >= other.first)
                std::abort();
        }
        for (uint64_t block = range.first; block <= range.last; ++block)
            covered.insert({ range.tag, uint32_t(block) });
        total += uint64_t(range.last) - range.first + 1;
    }
    if (covered != model || list.totalBlocks() != total)
        std::abort();
    return 0;
}
