#include "copyengine/AsyncBlockDev.h"

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/PMem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Blocks in memory whose transfers wait at a gate until the test opens it.
class GatedBlockDev final : public FakeBlockDev {
public:
    static Ref<GatedBlockDev> create(uint32_t blockCount) { return Ref<GatedBlockDev>(new GatedBlockDev(blockCount)); }

    void close()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = false;
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until a transfer stands at the closed gate.
    bool waitForArrival()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_waiting > 0; });
    }
    uint8_t* block(uint32_t n) { return m_bytes.data() + size_t(n) * 512; }
    std::atomic<uint32_t> transfers { 0 };

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        pass();
        std::memcpy(buffer, block(start), size_t(count) * 512);
        return true;
    }
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        pass();
        std::memcpy(block(start), buffer, size_t(count) * 512);
        return true;
    }

private:
    explicit GatedBlockDev(uint32_t blockCount)
        : FakeBlockDev(blockCount, 512)
        , m_bytes(size_t(blockCount) * 512)
    {
    }
    void pass()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_open; });
        --m_waiting;
        ++transfers;
    }

    std::vector<uint8_t> m_bytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_waiting = 0;
};

class AsyncBlockDevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().reset();
        memory = PMem::create(64 * 1024, false, 0);
        source = GatedBlockDev::create(256);
        target = GatedBlockDev::create(256);
        source->attach(memory);
        target->attach(memory);
        for (uint32_t b = 0; b < 256; ++b)
            std::memset(source->block(b), int(b), 512);
    }

    Ref<PMem> memory;
    Ref<GatedBlockDev> source;
    Ref<GatedBlockDev> target;
};

TEST_F(AsyncBlockDevTest, ReadsOneDeviceWhileAnotherWrites)
{
    Ref<AsyncBlockDev> reader = AsyncBlockDev::create(source);
    Ref<AsyncBlockDev> writer = AsyncBlockDev::create(target);
    ASSERT_TRUE(reader && writer);
    // Copy 256 blocks in chunks of 32 through two halves of the memory.
    uint32_t const chunk = 32;
    ASSERT_TRUE(reader->submitRead(0, chunk, 0));
    for (uint32_t start = 0; start < 256; start += chunk) {
        uint32_t const half = (start / chunk) % 2 * chunk * 512;
        ASSERT_EQ(reader->waitRead(), chunk);
        // The other half is free once the previous chunk has been written from it.
        if (start > 0) {
            ASSERT_EQ(writer->waitWrite(), chunk);
        }
        ASSERT_TRUE(writer->submitWrite(start, chunk, half));
        if (start + chunk < 256) {
            ASSERT_TRUE(reader->submitRead(start + chunk, chunk, chunk * 512 - half));
        }
    }
    ASSERT_EQ(writer->waitWrite(), chunk);
    for (uint32_t b = 0; b < 256; ++b)
        ASSERT_EQ(target->block(b)[100], uint8_t(b)) << b;
    reader->quit();
    writer->quit();
}

TEST_F(AsyncBlockDevTest, WaitsOnlyForThePendingKind)
{
    Ref<AsyncBlockDev> async = AsyncBlockDev::create(source);
    // Nothing pending: no wait.
    EXPECT_EQ(async->waitRead(), 0u);
    source->close();
    ASSERT_TRUE(async->submitRead(4, 2, 0));
    EXPECT_FALSE(async->submitRead(0, 1, 0));
    EXPECT_FALSE(async->submitWrite(0, 1, 0));
    // A read is pending: waiting for a write returns at once and leaves it.
    EXPECT_EQ(async->waitWrite(), 0u);
    ASSERT_TRUE(source->waitForArrival());
    source->open();
    async->waitIdle();
    EXPECT_EQ(async->waitRead(), 2u);
    EXPECT_EQ(memory->address(512)[0], 5);
    // Idle again.
    EXPECT_TRUE(async->submitWrite(300, 1, 0));
    EXPECT_EQ(async->waitWrite(), 0u); // beyond the device: the device's own answer
    async->quit();
}

TEST_F(AsyncBlockDevTest, QuitLetsTheTransferInFlightFinish)
{
    Ref<AsyncBlockDev> async = AsyncBlockDev::create(source);
    source->close();
    ASSERT_TRUE(async->submitRead(0, 1, 0));
    ASSERT_TRUE(source->waitForArrival());
    async->quit();
    source->open();
    for (int i = 0; i < 1000 && source->transfers == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(source->transfers, 1u);
    // The finished read is still there to collect; nothing else runs.
    async->waitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source->transfers, 1u);
}

}
