// ImageHeader::load over any bytes; what loads must store, load again and store
// to the same bytes.

#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    // The first byte sets how many bytes each read hands out.
    uint32_t chunk = size > 0 ? (data[0] % 16) + 1 : 1;
    std::string bytes(reinterpret_cast<char const*>(data), size);
    Ref<ImageHeader> header = ImageHeader::create();
    if (!header->load(BytesInStrm::create(bytes.substr(size > 0 ? 1 : 0), chunk)))
        return 0;

    auto first = CaptureOutStrm::create();
    if (!header->store(first))
        std::abort();
    Ref<ImageHeader> again = ImageHeader::create();
    // What the header stores matches its own records digest.
    if (!again->load(BytesInStrm::create(first->text())) || !again->recordsIntact())
        std::abort();
    auto second = CaptureOutStrm::create();
    if (!again->store(second) || second->text() != first->text())
        std::abort();
    return 0;
}
