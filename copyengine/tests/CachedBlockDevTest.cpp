#include "copyengine/CachedBlockDev.h"

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t blockBytes = 512;

// A memory device that counts the shared transfers reaching it and can be made
// to refuse writes.
class CountingDev final : public BlockDev {
public:
    explicit CountingDev(uint32_t blocks)
        : memory(MemoryBlockDev::create(blocks))
    {
    }

    uint32_t blockSize() override { return memory->blockSize(); }
    uint32_t blockCount() override { return memory->blockCount(); }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        reads.push_back({ start, count });
        return memory->readShared(start, count, byteOffset);
    }
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override { return memory->read(start, count, buffer); }
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        writes.push_back({ start, count });
        if (failWrites)
            return 0;
        return memory->writeShared(start, count, byteOffset);
    }
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override
    {
        ADD_FAILURE() << "the cache writes through its window only";
        return memory->write(start, count, buffer);
    }
    void attach(Ref<PMem> const& attached) override
    {
        ++attaches;
        memory->attach(attached);
    }
    Ref<String> description0() override { return String::create("bus"); }
    Ref<String> description1() override { return Ref<String>(); }
    Ref<String> description2() override { return Ref<String>(); }
    Ref<String> description3() override { return Ref<String>(); }
    Ref<String> description4() override { return String::create("disk 1"); }
    Ref<String> description5() override { return Ref<String>(); }
    Ref<String> description6() override { return Ref<String>(); }
    Ref<String> description7() override { return Ref<String>(); }
    uint32_t flagMask() override { return 0x30F; }
    uint32_t flags() override { return 5; }
    void setFlags(uint32_t) override {}
    uint32_t cacheSize() override { return 0x1234; }
    uint32_t spare() override { return 7; }

    Ref<MemoryBlockDev> memory;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    bool failWrites = false;
    uint32_t attaches = 0;
};

std::vector<uint8_t> blockOf(uint32_t seed)
{
    std::vector<uint8_t> bytes(blockBytes);
    for (uint32_t i = 0; i < blockBytes; ++i)
        bytes[i] = uint8_t(seed * 131 + i * 7 + (seed >> 8));
    return bytes;
}

class CachedBlockDevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().reset();
        inner = Ref<CountingDev>(new CountingDev(200));
    }

    // A cache of `bufferBlocks` blocks placed at an offset inside a larger memory.
    Ref<CachedBlockDev> make(bool writable, uint32_t bufferBlocks = 8)
    {
        memory = PMem::create(4096 + bufferBlocks * blockBytes, false, 0);
        EXPECT_TRUE(memory);
        Ref<PMemWindow> window(new PMemWindow(memory, 4096, bufferBlocks * blockBytes));
        return CachedBlockDev::create(Ref<BlockDev>(inner), writable, window);
    }

    std::vector<uint8_t> innerBlock(uint32_t n)
    {
        uint8_t* bytes = inner->memory->block(n);
        return std::vector<uint8_t>(bytes, bytes + blockBytes);
    }

    Ref<CountingDev> inner;
    Ref<PMem> memory;
};

TEST_F(CachedBlockDevTest, ReadsAheadAWholeBufferAndPassesTheRestOn)
{
    for (uint32_t n = 0; n < 10; ++n)
        std::memcpy(inner->memory->block(n), blockOf(n).data(), blockBytes);
    Ref<CachedBlockDev> cache = make(true);
    ASSERT_TRUE(cache);
    EXPECT_EQ(inner->attaches, 1u);
    std::vector<uint8_t> got(2 * blockBytes);
    ASSERT_EQ(cache->read(0, 1, got.data()), 1u);
    ASSERT_EQ(cache->read(1, 1, got.data() + blockBytes), 1u);
    EXPECT_EQ(inner->reads, (std::vector<std::pair<uint32_t, uint32_t>> { { 0, 8 } }));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + blockBytes, got.end()), blockOf(1));
    // Block 8 lies beyond the run: the next buffer's worth is read.
    ASSERT_EQ(cache->read(7, 2, got.data()), 2u);
    EXPECT_EQ(inner->reads.back(), (std::pair<uint32_t, uint32_t> { 8, 8 }));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + blockBytes, got.end()), blockOf(8));
    // Near the end only the blocks that exist are asked for; past it nothing reads.
    std::vector<uint8_t> tail(3 * blockBytes);
    ASSERT_EQ(cache->read(197, 3, tail.data()), 3u);
    EXPECT_EQ(inner->reads.back(), (std::pair<uint32_t, uint32_t> { 197, 3 }));
    EXPECT_EQ(cache->read(200, 1, got.data()), 0u);

    EXPECT_EQ(cache->blockCount(), 200u);
    EXPECT_EQ(cache->innerBlockCount(), 200u);
    EXPECT_EQ(cache->blockSize(), blockBytes);
    EXPECT_TRUE(cache->description4()->equals("disk 1"));
    EXPECT_EQ(cache->cacheSize(), 0x1234u);
    EXPECT_EQ(cache->spare(), 7u);
    EXPECT_EQ(cache->flags(), 5u);
    cache.release();
    EXPECT_TRUE(inner->writes.empty());
    EXPECT_FALSE(inner->memory->attached()); // detached at the end
}

TEST_F(CachedBlockDevTest, ConsecutiveWritesGoBackAsOneRun)
{
    Ref<CachedBlockDev> cache = make(true);
    for (uint32_t n = 10; n < 13; ++n)
        ASSERT_EQ(cache->write(n, 1, blockOf(n).data()), 1u);
    std::vector<uint8_t> got(blockBytes);
    ASSERT_EQ(cache->read(10, 1, got.data()), 1u);
    EXPECT_EQ(got, blockOf(10));
    EXPECT_TRUE(inner->writes.empty());
    EXPECT_TRUE(inner->reads.empty());
    ASSERT_EQ(cache->write(20, 1, blockOf(20).data()), 1u);
    EXPECT_EQ(inner->writes, (std::vector<std::pair<uint32_t, uint32_t>> { { 10, 3 } }));
    for (uint32_t n = 10; n < 13; ++n)
        EXPECT_EQ(innerBlock(n), blockOf(n)) << n;
    // A full buffer goes back as the next block no longer fits.
    std::vector<uint8_t> run(9 * blockBytes);
    for (uint32_t i = 0; i < 9; ++i)
        std::memcpy(run.data() + i * blockBytes, blockOf(100 + i).data(), blockBytes);
    ASSERT_EQ(cache->write(100, 9, run.data()), 9u);
    EXPECT_EQ(inner->writes.back(), (std::pair<uint32_t, uint32_t> { 100, 8 }));
    cache.release();
    EXPECT_EQ(inner->writes.back(), (std::pair<uint32_t, uint32_t> { 108, 1 }));
    EXPECT_EQ(innerBlock(20), blockOf(20));
    EXPECT_EQ(innerBlock(108), blockOf(108));
}

TEST_F(CachedBlockDevTest, AReadOnlyCacheRefusesEveryWrite)
{
    Ref<CachedBlockDev> cache = make(false);
    EXPECT_EQ(cache->write(3, 1, blockOf(3).data()), 0u);
    Ref<PMem> shared = PMem::create(4096, false, 0);
    cache->attach(shared);
    EXPECT_EQ(cache->writeShared(3, 1, 0), 0u);
    cache.release();
    EXPECT_TRUE(inner->writes.empty());
    EXPECT_EQ(innerBlock(3), std::vector<uint8_t>(blockBytes, 0));
}

TEST_F(CachedBlockDevTest, SharedTransfersUseTheMemoryAttachedToTheCache)
{
    Ref<CachedBlockDev> cache = make(true);
    Ref<PMem> shared = PMem::create(8192, false, 0);
    cache->attach(shared);
    EXPECT_NE(inner->memory->attached(), shared); // the inner device keeps the window's memory
    std::memcpy(shared->address(1024), blockOf(5).data(), blockBytes);
    ASSERT_EQ(cache->writeShared(5, 1, 1024), 1u);
    ASSERT_EQ(cache->readShared(5, 1, 4096), 1u);
    EXPECT_EQ(std::memcmp(shared->address(4096), blockOf(5).data(), blockBytes), 0);
    EXPECT_EQ(cache->readShared(5, 16, 8192 - blockBytes), 0u); // beyond the memory
}

TEST_F(CachedBlockDevTest, AFailedWriteBackKeepsTheBlocksDirtyAndAnswersShort)
{
    Ref<CachedBlockDev> cache = make(true);
    ASSERT_EQ(cache->write(10, 1, blockOf(10).data()), 1u);
    inner->failWrites = true;
    // The new run needs the buffer: the write stops before its first block.
    EXPECT_EQ(cache->write(50, 1, blockOf(50).data()), 0u);
    std::vector<uint8_t> got(blockBytes);
    EXPECT_EQ(cache->read(60, 1, got.data()), 0u);
    EXPECT_FALSE(cache->writeBack());
    // Still held: reads of the run answer it and a later write back succeeds.
    ASSERT_EQ(cache->read(10, 1, got.data()), 1u);
    EXPECT_EQ(got, blockOf(10));
    inner->failWrites = false;
    EXPECT_TRUE(cache->writeBack());
    EXPECT_EQ(innerBlock(10), blockOf(10));
    EXPECT_EQ(cache->write(50, 1, blockOf(50).data()), 1u);
}

TEST_F(CachedBlockDevTest, AWritePastTheDeviceEndAnswersShortAndKeepsTheCacheUsable)
{
    Ref<CachedBlockDev> cache = make(true);
    std::vector<uint8_t> run(2 * blockBytes);
    std::memcpy(run.data(), blockOf(199).data(), blockBytes);
    std::memcpy(run.data() + blockBytes, blockOf(200).data(), blockBytes);
    EXPECT_EQ(cache->write(199, 2, run.data()), 1u);
    EXPECT_EQ(cache->write(200, 1, run.data()), 0u);
    std::vector<uint8_t> got(blockBytes);
    ASSERT_EQ(cache->read(0, 1, got.data()), 1u);
    EXPECT_EQ(innerBlock(199), blockOf(199));
    EXPECT_TRUE(cache->writeBack());
}

// Closed, the cache has let go of the inner device for good: memory that someone
// attaches to the inner device afterwards stays attached when the cache goes, and
// nothing more reaches the inner device.
TEST_F(CachedBlockDevTest, AClosedCacheLeavesTheInnerDeviceToItsNextUser)
{
    Ref<CachedBlockDev> cache = make(true);
    ASSERT_EQ(cache->write(10, 1, blockOf(10).data()), 1u);
    EXPECT_TRUE(cache->close());
    EXPECT_EQ(inner->writes, (std::vector<std::pair<uint32_t, uint32_t>> { { 10, 1 } }));
    EXPECT_EQ(innerBlock(10), blockOf(10));
    EXPECT_FALSE(inner->memory->attached());
    Ref<PMem> next = PMem::create(4096, false, 0);
    inner->attach(next);
    uint32_t const attaches = inner->attaches;

    std::vector<uint8_t> got(blockBytes);
    EXPECT_EQ(cache->read(50, 1, got.data()), 0u);
    ASSERT_EQ(cache->write(60, 1, blockOf(60).data()), 1u);
    EXPECT_FALSE(cache->writeBack());
    EXPECT_FALSE(cache->close());
    cache.release();
    EXPECT_EQ(inner->memory->attached(), next);
    EXPECT_EQ(inner->attaches, attaches);
    EXPECT_TRUE(inner->reads.empty());
    EXPECT_EQ(inner->writes.size(), 1u);
}

// Random transfers against a model that holds every block: the cache must
// answer what the model holds, and the device must hold it once written back.
TEST_F(CachedBlockDevTest, RandomTransfersMatchAnUncachedModel)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        inner = Ref<CountingDev>(new CountingDev(96));
        std::mt19937 random(seed);
        std::vector<std::vector<uint8_t>> model(96, std::vector<uint8_t>(blockBytes, 0));
        for (uint32_t n = 0; n < 96; ++n) {
            model[n] = blockOf(1000 + n);
            std::memcpy(inner->memory->block(n), model[n].data(), blockBytes);
        }
        Ref<CachedBlockDev> cache = make(true, 1 + seed % 7);
        ASSERT_TRUE(cache);
        uint32_t stamp = 0;
        for (int step = 0; step < 600; ++step) {
            uint32_t const start = random() % 96;
            uint32_t const count = 1 + random() % std::min<uint32_t>(12, 96 - start);
            uint32_t const what = random() % 10;
            if (what < 4) {
                std::vector<uint8_t> got(count * blockBytes);
                ASSERT_EQ(cache->read(start, count, got.data()), count);
                for (uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(std::memcmp(got.data() + i * blockBytes, model[start + i].data(), blockBytes), 0)
                        << "step " << step << " block " << start + i;
            } else if (what < 9) {
                std::vector<uint8_t> data(count * blockBytes);
                for (uint32_t i = 0; i < count; ++i) {
                    model[start + i] = blockOf(++stamp);
                    std::memcpy(data.data() + i * blockBytes, model[start + i].data(), blockBytes);
                }
                ASSERT_EQ(cache->write(start, count, data.data()), count);
            } else {
                ASSERT_TRUE(cache->writeBack());
                uint32_t const n = random() % 96;
                ASSERT_EQ(innerBlock(n), model[n]) << "step " << step;
            }
        }
        cache.release();
        for (uint32_t n = 0; n < 96; ++n)
            ASSERT_EQ(innerBlock(n), model[n]) << n;
    }
}

}
