#pragma once

// A block sink that keeps every block it is given by its number; a block given
// again replaces the first copy, as a restore writes it.

#include "copyengine/image/BlockSink.h"

#include <cstdint>
#include <map>
#include <string>

namespace imagetest {

class BlockMapSink final : public BlockSink {
public:
    explicit BlockMapSink(std::map<uint64_t, std::string>& blocks)
        : m_blocks(blocks)
    {
    }
    bool put(uint64_t block, Ref<InStrm> data) override
    {
        std::string bytes(512, '\0');
        data->read(bytes.data(), 512);
        m_blocks[block] = bytes;
        return true;
    }
    uint32_t blockSize() override { return 512; }

private:
    std::map<uint64_t, std::string>& m_blocks;
};

}
