// StreamDescriptor::load over any bytes; what loads must store, load again and
// store to the same bytes.

#include "copyengine/image/StreamDescriptor.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    uint32_t chunk = size > 0 ? (data[0] % 16) + 1 : 1;
    std::string bytes(reinterpret_cast<char const*>(data), size);
    Ref<StreamDescriptor> descriptor = StreamDescriptor::create();
    if (!descriptor->load(BytesInStrm::create(bytes.substr(size > 0 ? 1 : 0), chunk)))
        return 0;

    auto first = CaptureOutStrm::create();
    if (!descriptor->store(first))
        std::abort();
    Ref<StreamDescriptor> again = StreamDescriptor::create();
    if (!again->load(BytesInStrm::create(first->text())))
        std::abort();
    auto second = CaptureOutStrm::create();
    if (!again->store(second) || second->text() != first->text())
        std::abort();
    if (again->unfinished != descriptor->unfinished || again->blockCount != descriptor->blockCount
        || again->highestBlock != descriptor->highestBlock || again->start != descriptor->start)
        std::abort();
    // The records of the checks come back as they loaded: the unreadable ranges
    // within the stored blocks, ascending and apart.
    if (again->sourceExtent != descriptor->sourceExtent || again->hasDigest != descriptor->hasDigest
        || again->digest != descriptor->digest)
        std::abort();
    BadRangeList const& ranges = descriptor->unreadable;
    if (!descriptor->hasDigest && ranges.count() != 0 && again->unreadable.count() != 0)
        std::abort();
    for (uint32_t i = 0; i < ranges.count(); ++i) {
        BadRangeList::Range const range = ranges.get(i);
        if (range.first > range.last || range.last > descriptor->highestBlock
            || (i > 0 && ranges.get(i - 1).last + 1 >= range.first))
            std::abort();
        if (descriptor->hasDigest && !(again->unreadable.get(i) == range))
            std::abort();
    }
    return 0;
}
