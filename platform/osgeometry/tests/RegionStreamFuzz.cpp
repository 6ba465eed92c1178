// Reads arbitrary bytes as a region's stream form. What is accepted must be in
// the banded form: written again it gives the same bytes, and the set operations
// on it keep to the form too.
#include "platform/osgeometry/Region.h"

#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class BytesIn final : public InStrm {
public:
    BytesIn(uint8_t const* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    uint32_t read(void* destination, uint32_t count) override
    {
        size_t const taken = count < m_size - m_position ? count : m_size - m_position;
        if (taken)
            std::memcpy(destination, m_data + m_position, taken);
        m_position += taken;
        return uint32_t(taken);
    }
    size_t position() const { return m_position; }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_position = 0;
};

class BytesOut final : public OutStrm {
public:
    uint32_t write(void const* source, uint32_t count) override
    {
        bytes.append(static_cast<char const*>(source), count);
        return count;
    }
    std::string bytes;
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    // A copy of exactly the input, so that AddressSanitizer sees any overrun.
    std::vector<uint8_t> const input(data, data + size);
    BytesIn in(input.data(), input.size());
    Ref<Region> const region = Region::create(in);
    if (!region)
        return 0;
    BytesOut out;
    if (!region->write(out) || out.bytes.size() != in.position()
        || std::memcmp(out.bytes.data(), input.data(), out.bytes.size()) != 0)
        abort();
    // The rest of the input, if it holds a second region, meets the first.
    Ref<Region> const other = Region::create(in);
    if (!other)
        return 0;
    Ref<Region> const results[] = { Region::unite(region, other), Region::intersect(region, other),
                                    Region::subtract(region, other) };
    for (Ref<Region> const& result : results) {
        BytesOut written;
        if (!result || !result->write(written))
            abort();
        BytesIn again(reinterpret_cast<uint8_t const*>(written.bytes.data()), written.bytes.size());
        Ref<Region> const reread = Region::create(again);
        if (!reread || !reread->equal(result))
            abort();
    }
    if (region->intersects(other) == Region::intersect(region, other)->isEmpty())
        abort();
    return 0;
}
