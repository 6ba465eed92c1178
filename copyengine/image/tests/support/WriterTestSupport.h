#pragma once

// A source device with recognisable blocks, its transfer memory, and the whole
// stream of a writer pulled with a fixed budget.

#include "copyengine/image/BlockStreamWriter.h"
#include "copyengine/image/tests/support/BlockTestSupport.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/PMem.h"

#include <cstring>
#include <string>
#include <vector>

namespace imagetest {

// Byte i of block k.
inline uint8_t patternByte(uint32_t block, uint32_t i)
{
    return uint8_t(block * 7 + i * 13 + (block >> 8));
}

inline std::string patternBlock(uint32_t block, uint32_t blockSize)
{
    std::string bytes(blockSize, '\0');
    for (uint32_t i = 0; i < blockSize; ++i)
        bytes[i] = char(patternByte(block, i));
    return bytes;
}

struct Source {
    Ref<MemoryBlockDev> device;
    Ref<PMem> memory;

    // bufferBlocks blocks of transfer memory, filled with 0xEE, attached.
    static Source make(uint32_t blockCount, uint32_t blockSize, uint32_t bufferBlocks)
    {
        Source source;
        source.device = MemoryBlockDev::create(blockCount, blockSize);
        for (uint32_t k = 0; k < blockCount; ++k) {
            std::string block = patternBlock(k, blockSize);
            std::memcpy(source.device->block(k), block.data(), blockSize);
        }
        source.memory = PMem::create(bufferBlocks * blockSize, false, 0);
        std::memset(source.memory->address(0), 0xEE, source.memory->size());
        source.device->attach(source.memory);
        return source;
    }
};

// Pulls the writer's stream with reads of `budget` bytes until it ends.
inline std::string pullAll(BlockStreamWriter& writer, uint32_t budget)
{
    std::string stream;
    std::vector<char> piece(budget);
    for (int guard = 0; guard < 10000000; ++guard) {
        uint32_t got = writer.read(piece.data(), budget);
        stream.append(piece.data(), got);
        if (got == 0 && writer.isDone())
            break;
        if (got == 0 && budget >= BlockGroupHeader::size + 4) {
            ADD_FAILURE() << "no progress with a budget of " << budget;
            break;
        }
    }
    return stream;
}

}
