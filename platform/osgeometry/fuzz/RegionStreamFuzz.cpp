// Reads arbitrary bytes as a region's stream form. What is accepted must be in
// the banded form: written again it gives the same bytes, and the set operations
// on it keep to the form too.
#include "platform/osgeometry/Region.h"

#include "platform/osgeometry/tests/support/MemoryStreams.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    MemoryIn in(std::string(reinterpret_cast<char const*>(data), size));
    Ref<Region> const region = Region::create(in);
    if (!region)
        return 0;
    MemoryOut out;
    if (!region->write(out) || out.bytes != in.bytes.substr(0, in.position))
        abort();
    // The rest of the input, if it holds a second region, meets the first.
    Ref<Region> const other = Region::create(in);
    if (!other)
        return 0;
    Ref<Region> const results[] = { Region::unite(region, other), Region::intersect(region, other),
                                    Region::subtract(region, other) };
    for (Ref<Region> const& result : results) {
        MemoryOut written;
        if (!result || !result->write(written))
            abort();
        MemoryIn again(written.bytes);
        Ref<Region> const reread = Region::create(again);
        if (!reread || !reread->equal(result))
            abort();
    }
    if (region->intersects(other) == Region::intersect(region, other)->isEmpty())
        abort();
    return 0;
}
