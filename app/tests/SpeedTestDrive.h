#pragma once

// A drive for the speed test: each read into the shared memory moves the system
// clock (Sys::info 0) on by a set time and answers at most a set number of
// blocks; reads can be held at a gate; a write of any kind fails the test. It
// holds one partition.

#include "disk/PartitionEntry.h"
#include "disk/PartitionTypes.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

inline std::atomic<uint32_t>& speedClock()
{
    static std::atomic<uint32_t> now { 0 };
    return now;
}

// Sys::info 0 answers speedClock(), every other number 0 (not hosted).
inline void answerSpeedClock(FakeKernel& kernel)
{
    speedClock() = 0;
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = block.sysArgs[0] == 0 ? speedClock().load() : 0;
        block.errorCode = 0;
    });
}

class SpeedTestDrive : public FakeBlockDev {
public:
    static Ref<SpeedTestDrive> create(uint32_t blockCount, uint32_t msPerRead, uint32_t answer = 256)
    {
        return Ref<SpeedTestDrive>(new SpeedTestDrive(blockCount, msPerRead, answer));
    }

    // Reads wait from now on until open.
    void close()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gated = true;
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gated = false;
        m_opened.notify_all();
    }
    // The start block of every shared read, in order.
    std::vector<uint32_t> starts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_starts;
    }

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_opened.wait(hold, [this] { return !m_gated; });
            m_starts.push_back(start);
        }
        speedClock() += m_msPerRead;
        return m_answer ? FakeBlockDev::readShared(start, std::min(count, m_answer), byteOffset) : 0;
    }
    uint32_t writeShared(uint32_t, uint32_t, uint32_t) override
    {
        ADD_FAILURE() << "the speed test wrote to a drive";
        return 0;
    }
    uint32_t write(uint32_t, uint32_t, void const*) override
    {
        ADD_FAILURE() << "the speed test wrote to a drive";
        return 0;
    }

protected:
    // Zeros, but for a table in block 0 with one partition over the rest of the
    // drive, which the partition pages list.
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        std::memset(buffer, 0, size_t(count) * 512);
        if (start == 0 && count > 0) {
            PartitionEntry entry = PartitionEntry::zero();
            entry.setType(PartitionTypeId::fat32Lba);
            entry.setStart(1);
            entry.setCount(blockCount() - 1);
            PartitionTableLayout::writeEntry(buffer, 0, entry);
            PartitionTableLayout::setSignature(buffer);
        }
        return true;
    }
    bool writeBlocks(uint32_t, uint32_t, uint8_t const*) override { return false; }

private:
    SpeedTestDrive(uint32_t blockCount, uint32_t msPerRead, uint32_t answer)
        : FakeBlockDev(blockCount, 512)
        , m_msPerRead(msPerRead)
        , m_answer(answer)
    {
    }

    uint32_t m_msPerRead;
    uint32_t m_answer;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_gated = false;
    std::vector<uint32_t> m_starts;
};
