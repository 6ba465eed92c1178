// A stored image as the restore reads it, from any bytes: the files of an image
// directory in a store (each a u8 name length, the name, a u32 size and the
// bytes; pieces are files of their own). The header is loaded, the descriptor
// made, and every stream decoded in sink-sized rounds as the restore does,
// the blocks delivered checked against what the stream may hold.
#include "copyengine/image/BlockBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/StreamDecodeJob.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint32_t maxStreams = 8;
constexpr uint32_t sinkBlocks = 16;
constexpr uint32_t maxRounds = 4096;

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    if (size > 0x100000)
        return 0;
    FuzzInput input(data, size);
    Ref<imagetest::MemoryImageStore> store(new imagetest::MemoryImageStore());
    while (input.more()) {
        std::string const name = input.piece();
        uint32_t const length = input.word();
        store->files[name] = input.bytes(length);
    }

    Ref<ImageReader> image = ImageReader::create(Ref<ImageStore>(store), String::create(""), String::create("seed"));
    if (!image)
        std::abort();
    if (!image->hasHeader())
        return 0;
    image->getDescriptor();
    for (uint32_t index = 0; index < maxStreams; ++index) {
        Ref<ImageStreamReader> stream = image->openStream(index);
        if (!stream)
            continue;
        Ref<BlockBuffer> sink = BlockBuffer::create(sinkBlocks * 512, 512);
        Ref<BlockStreamReader> decoder = BlockStreamReader::create(stream->getStart(), Ref<BlockSink>(sink));
        Ref<StreamDecodeJob> job(new StreamDecodeJob());
        if (!sink || !decoder || !job->isValid())
            std::abort();
        job->input = stream.get();
        job->reader = decoder.get();
        job->sink = sink.get();
        for (uint32_t round = 0; round < maxRounds && !job->ended; ++round) {
            job->submit(Ref<ThreadPool>());
            job->wait();
            // Never more than the sink holds, every block numbered from the stream's start on.
            if (sink->filledBlocks() > sink->capacityBlocks())
                std::abort();
            uint8_t* blocks = nullptr;
            uint64_t first = 0;
            uint32_t count = 0;
            while (sink->takeRun(&blocks, &first, &count)) {
                if (count == 0 || first < stream->getStart())
                    std::abort();
            }
        }
    }
    return 0;
}
