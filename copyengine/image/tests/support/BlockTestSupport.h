#pragma once

// Doubles for the block stream tests: a used-area map over a list of runs, a
// sink that records what it is given, and block streams built by hand.

#include "copyengine/UsedExtents.h"
#include "copyengine/image/BlockGroupHeader.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace imagetest {

using UsedRun = std::pair<uint32_t, uint32_t>;

class RunListExtents final : public UsedExtents {
public:
    static Ref<RunListExtents> create(std::vector<UsedRun> runs)
    {
        return Ref<RunListExtents>(new RunListExtents(std::move(runs)));
    }

    bool next(uint32_t run[2]) override
    {
        if (m_next >= m_runs.size()) {
            run[0] = run[1] = noBlock;
            return false;
        }
        run[0] = m_runs[m_next].first;
        run[1] = m_runs[m_next].second;
        ++m_next;
        return true;
    }
    void rewind(bool) override { m_next = 0; }
    uint32_t getMaxGap() override { return 0; }
    void setMaxGap(uint32_t) override {}
    uint32_t runInfo(uint64_t) override { return 0; }

private:
    explicit RunListExtents(std::vector<UsedRun> runs)
        : m_runs(std::move(runs))
    {
    }
    std::vector<UsedRun> m_runs;
    size_t m_next = 0;
};

struct DeliveredBlock {
    uint64_t block;
    std::string bytes;
};

// Records every block; refuses the put with the number refuseAt (counted from 0
// over all puts, refused ones included) once.
class RecordingSink final : public BlockSink {
public:
    static Ref<RecordingSink> create(uint32_t blockSize) { return Ref<RecordingSink>(new RecordingSink(blockSize)); }

    bool put(uint64_t block, Ref<InStrm> data) override
    {
        if (puts++ == refuseAt)
            return false;
        std::string bytes(m_blockSize, '\0');
        uint32_t got = 0;
        while (got < m_blockSize) {
            uint32_t n = data->read(bytes.data() + got, m_blockSize - got);
            if (n == 0)
                break;
            got += n;
        }
        bytes.resize(got);
        blocks.push_back({ block, bytes });
        return true;
    }
    uint32_t blockSize() override { return m_blockSize; }

    std::vector<DeliveredBlock> blocks;
    uint64_t refuseAt = ~0ull;
    uint64_t puts = 0;

private:
    explicit RecordingSink(uint32_t blockSize)
        : m_blockSize(blockSize)
    {
    }
    uint32_t m_blockSize;
};

inline std::string groupHeader(uint64_t firstBlock)
{
    uint8_t bytes[BlockGroupHeader::size];
    BlockGroupHeader::encode(firstBlock, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

inline std::string endHeader()
{
    return groupHeader(BlockGroupHeader::endMark);
}

// count blocks of blockSize bytes, block k filled with the byte seed + k.
inline std::string blockData(uint32_t count, uint32_t blockSize, uint8_t seed)
{
    std::string bytes;
    for (uint32_t k = 0; k < count; ++k)
        bytes += std::string(blockSize, char(seed + k));
    return bytes;
}

inline std::string chunk(uint32_t count, uint32_t blockSize, uint8_t seed)
{
    return le32(count) + blockData(count, blockSize, seed);
}

}
