// BlockStreamReader over any bytes, fed in pieces of varying size into a small
// BlockBuffer that refuses blocks whenever it is full. The reader must never
// take more than it was given, and must deliver the same blocks however the
// bytes are cut.

#include "copyengine/image/BlockBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every block delivered, as block number and bytes, fed in pieces of `piece`.
std::vector<std::pair<uint64_t, std::string>> run(uint8_t const* data, size_t size, uint32_t blockSize, size_t piece)
{
    std::vector<std::pair<uint64_t, std::string>> blocks;
    Ref<BlockBuffer> buffer = BlockBuffer::create(3 * blockSize, blockSize);
    Ref<BlockStreamReader> reader = BlockStreamReader::create(7, Ref<BlockSink>(buffer));
    Ref<DataBuffer> out(new DataBuffer());
    auto drain = [&] {
        uint64_t block = 0;
        while (buffer->next(out, &block))
            blocks.emplace_back(block, std::string(reinterpret_cast<char*>(out->data), out->length));
        buffer->reset();
    };
    size_t at = 0;
    int idle = 0;
    while (at < size && idle < 2) {
        uint32_t length = uint32_t(piece < size - at ? piece : size - at);
        uint32_t taken = reader->write(data + at, length);
        if (taken > length)
            std::abort();
        at += taken;
        idle = taken == 0 ? idle + 1 : 0;
        drain();
        if (reader->endSeen() || reader->stopped())
            break;
    }
    drain();
    return blocks;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    if (size < 2)
        return 0;
    uint32_t const blockSize = (data[0] % 4 + 1) * 4;
    size_t const piece = data[1] % 40 + 1;
    auto inPieces = run(data + 2, size - 2, blockSize, piece);
    auto atOnce = run(data + 2, size - 2, blockSize, size);
    if (inPieces != atOnce)
        std::abort();
    return 0;
}
