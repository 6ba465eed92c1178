// Reads the String wire form from arbitrary bytes, handed out in pieces of a size
// the input chooses, and checks that what is read writes back the same bytes.
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A stream that gives at most one piece per read, so the String reader has to cope with short
// reads. It borrows the data, which must outlive it.
class PieceSource : public InStrm {
public:
    PieceSource(uint8_t const* data, size_t size, uint32_t piece)
        : m_data(data)
        , m_size(size)
        , m_piece(piece)
    {
    }

    uint32_t read(void* destination, uint32_t count) override
    {
        // With 6 bytes left and pieces of 4, reads of 10 give 4, then 2, then 0. The position
        // never passes the size, so the subtraction cannot wrap.
        size_t n = std::min<size_t>({ count, m_piece, m_size - m_position });
        memcpy(destination, m_data + m_position, n);
        m_position += n;
        return uint32_t(n);
    }

private:
    uint8_t const* m_data;
    size_t m_size;
    uint32_t m_piece;
    size_t m_position = 0;
};

class Collector : public OutStrm {
public:
    std::vector<uint8_t> bytes;

    uint32_t write(void const* source, uint32_t count) override
    {
        auto const* from = static_cast<uint8_t const*>(source);
        bytes.insert(bytes.end(), from, from + count);
        return count;
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    if (size < 1)
        return 0;
    // Ranges from 1 to 64; a piece of 0 would look like the end of the stream at once.
    uint32_t piece = 1 + data[0] % 64;
    Ref<String> read = String::create(Ref<InStrm>(new PieceSource(data + 1, size - 1, piece)));
    if (read.isEmpty())
        return 0;
    Ref<Collector> out(new Collector);
    read->write(Ref<OutStrm>(out));
    // Input may continue after the string, so the output need only be a prefix of it. The size
    // test comes first to keep memcmp inside the input.
    if (out->bytes.size() > size - 1 || memcmp(out->bytes.data(), data + 1, out->bytes.size()) != 0)
        abort();
    return 0;
}
