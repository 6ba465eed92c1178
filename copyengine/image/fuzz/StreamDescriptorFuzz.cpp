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
    return 0;
}
