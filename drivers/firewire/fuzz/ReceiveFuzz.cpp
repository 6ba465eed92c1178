// Feeds arbitrary bytes to a receive context's packet assembly in chunks of
// arbitrary sizes and checks that every packet handed on is whole: its size is
// the one its header gives, within the assembly buffer or the chunk it lies in.
#include "drivers/firewire/ArAssembler.h"

#include <cstdlib>
#include <vector>

namespace {

struct Check : ArPacketSink {
    ArAssembler::Kind kind;
    uint8_t const* chunk = nullptr;
    uint32_t chunkBytes = 0;
    void packet(uint8_t const* bytes, uint32_t size) override
    {
        if (size < ArAssembler::headerBytes || size != ArAssembler::packetSize(kind, bytes))
            abort();
        bool inChunk = bytes >= chunk && bytes + size <= chunk + chunkBytes;
        if (!inChunk && size > ArAssembler::assemblyBytes)
            abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1)
        return 0;
    Check check;
    check.kind = data[0] & 1 ? ArAssembler::Kind::responses : ArAssembler::Kind::requests;
    ArAssembler assembler(check.kind, check);
    // Each chunk: one length byte (times 8), then that many bytes, each copied so
    // that AddressSanitizer sees any overrun.
    size_t at = 1;
    while (at < size) {
        size_t length = size_t(data[at]) * 8 + 1;
        ++at;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> chunk(data + at, data + at + length);
        check.chunk = chunk.data();
        check.chunkBytes = uint32_t(chunk.size());
        assembler.feed(chunk.data(), uint32_t(chunk.size()));
        if (assembler.carried() > ArAssembler::assemblyBytes)
            abort();
        at += length;
    }
    return 0;
}
