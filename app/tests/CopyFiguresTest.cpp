// The figures' plumbing on the host's drives, as the benchmarks read it: a copy the
// copy set-up plans for the host (the sector copy and the used-area copy, both with
// Rushmove) moves each chunk in one system call of the platform's transfer limit
// (the last one the rest) between the drives and transfer memory that both drives
// use, so the host counts no byte of them copied by the CPU (the used-area copy's
// plan reads single blocks of the tables first, through the host's bounce buffer:
// those are counted, and only those); what a test double copies with the CPU is
// exactly what the host counts; both copies have two writes of the target under
// way at once; and counts past 4 GiB reach copybench's line whole.
#include "app/model/CopyPlan.h"
#include "app/model/PlannedTask.h"
#include "app/tests/bench/CopyBenchTiming.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "platform/blockdev/TransferLimit.h"
#include "platform/hostcall/CopyCount.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "platform/oshostdisks/tests/support/ServedDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace HostDeviceTest;

namespace {

constexpr uint32_t blockBytes = 512;
constexpr uint64_t limit = TransferLimit::hostDriveBytes;
// Two chunks of the limit and a rest that is not a whole chunk.
constexpr uint64_t rest = 2 * 1048576 + 3 * blockBytes;
constexpr uint64_t driveBytes = 2 * limit + rest;
constexpr uint32_t sourceNumber = 0;
constexpr uint32_t targetNumber = 1;
constexpr auto copyDeadline = std::chrono::minutes(2);

// A source whose reads copy its bytes into the attached memory with the CPU and say
// so to the host's count, as a driver of the system that copies would.
class CopyingDrive final : public FakeBlockDev {
public:
    static Ref<CopyingDrive> create(std::vector<uint8_t> const& bytes)
    {
        return Ref<CopyingDrive>(new CopyingDrive(bytes));
    }

    uint64_t copied = 0;

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        uint32_t const bytes = count * blockBytes;
        std::memcpy(buffer, m_bytes.data() + uint64_t(start) * blockBytes, bytes);
        CopyCount::add(bytes);
        copied += bytes;
        return true;
    }
    bool writeBlocks(uint32_t, uint32_t, uint8_t const*) override { return false; }

private:
    explicit CopyingDrive(std::vector<uint8_t> const& bytes)
        : FakeBlockDev(uint32_t(bytes.size() / blockBytes), blockBytes)
        , m_bytes(bytes)
    {
    }
    std::vector<uint8_t> m_bytes;
};

// A target that holds its first write until a second one has come (or a deadline
// has passed), then lets both go on to the drive.
class HoldingDrive final : public ForwardingBlockDev<HoldingDrive> {
public:
    static Ref<HoldingDrive> create(Ref<BlockDev> const& inner) { return Ref<HoldingDrive>(new HoldingDrive(inner)); }

    bool overlapped = false;

    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        {
            std::unique_lock<std::mutex> held(m_lock);
            ++m_arrived;
            m_arrival.notify_all();
            if (m_arrived == 1)
                overlapped = m_arrival.wait_for(held, std::chrono::seconds(30), [&] { return m_arrived >= 2; });
        }
        return ForwardingBlockDev<HoldingDrive>::writeShared(start, count, byteOffset);
    }

private:
    friend class ForwardingBlockDev<HoldingDrive>;
    explicit HoldingDrive(Ref<BlockDev> const& inner)
        : m_inner(inner)
    {
    }
    BlockDev* innerDevice() { return m_inner.get(); }

    Ref<BlockDev> m_inner;
    std::mutex m_lock;
    std::condition_variable m_arrival;
    uint32_t m_arrived = 0;
};

class CopyFiguresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostedKernel::functionsOffered = true;
        captureLog();
        sourcePath = scratch.path("source.img");
        targetPath = scratch.path("target.img");
        content = makeImage(sourcePath, driveBytes, 7);
        writeFile(targetPath, std::vector<uint8_t>(driveBytes, 0));
        HostKernel::HostDeviceCatalog::instance().configure({ sourcePath, targetPath }, {}, false);
        ASSERT_TRUE(calls.load());
        source = ServedDrive::create(W32BlockDevice::open(calls, sourceNumber));
        target = ServedDrive::create(W32BlockDevice::open(calls, targetNumber));
        ASSERT_TRUE(source && target);
    }

    void TearDown() override
    {
        source.release();
        target.release();
        HostKernel::HostDeviceCatalog::instance().reset();
        EXPECT_EQ(HostKernel::openDriveCount(), 0u);
    }

    // The task the copy set-up makes for the host with Rushmove, one target.
    Ref<CopyTask> planned(bool usedAreas, Ref<BlockDev> const& from, Ref<BlockDev> to = {})
    {
        CopyChoice choice;
        choice.windowsHost = true;
        choice.sourceLocked = true;
        choice.transferLimit = TransferLimit::contiguousBytes();
        choice.rush = true;
        choice.keen = usedAreas;
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, to ? to : target);
        return plannedDriveCopy(planCopy(choice), from, targets);
    }

    static void runToEnd(CopyTask& task)
    {
        auto const deadline = std::chrono::steady_clock::now() + copyDeadline;
        task.start();
        while (!task.isFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(task.isFinished()) << "the copy did not end within the deadline";
        EXPECT_EQ(task.getReadErrors(), 0u);
        EXPECT_EQ(task.getTotalWriteErrors(), 0u);
    }

    // Each chunk one system call of the limit, the last the rest, in any order; apart
    // from them only single blocks. Answers the bytes of those.
    static uint64_t expectChunkCalls(std::vector<uint64_t> calls, char const* what)
    {
        std::sort(calls.begin(), calls.end());
        auto const chunks = std::upper_bound(calls.begin(), calls.end(), uint64_t(blockBytes));
        EXPECT_EQ(std::vector<uint64_t>(chunks, calls.end()), (std::vector<uint64_t> { rest, limit, limit })) << what;
        return uint64_t(chunks - calls.begin()) * blockBytes;
    }

    HostedKernel hosted;
    ScratchDirectory scratch;
    std::string sourcePath;
    std::string targetPath;
    std::vector<uint8_t> content;
    HostDriveCalls calls;
    Ref<BlockDev> source;
    Ref<BlockDev> target;
};

}

TEST_F(CopyFiguresTest, HostCopiesMoveChunksOfTheLimitInOneCallWithoutCpuCopies)
{
    ASSERT_EQ(TransferLimit::contiguousBytes(), limit);
    for (bool usedAreas : { false, true }) {
        SCOPED_TRACE(usedAreas ? "used-area copy" : "sector copy");
        writeFile(targetPath, std::vector<uint8_t>(driveBytes, 0));
        HostKernel::recordDriveCalls(sourceNumber);
        HostKernel::recordDriveCalls(targetNumber);
        uint64_t const copiedBefore = HostKernel::copiedBytes();
        Ref<CopyTask> task = planned(usedAreas, source);
        ASSERT_TRUE(task);
        runToEnd(*task);
        HostKernel::DriveCalls const read = HostKernel::driveCalls(sourceNumber);
        HostKernel::DriveCalls const written = HostKernel::driveCalls(targetNumber);
        uint64_t const singleBlocks = expectChunkCalls(read.reads, "reads of the source");
        EXPECT_EQ(singleBlocks, usedAreas ? singleBlocks : 0u);
        EXPECT_EQ(expectChunkCalls(written.writes, "writes of the target"), 0u);
        EXPECT_EQ(HostKernel::copiedBytes() - copiedBefore, singleBlocks);
        EXPECT_TRUE(read.writes.empty());
        EXPECT_EQ(readFile(targetPath), content);
    }
}

TEST_F(CopyFiguresTest, WhatATestDoubleCopiesIsWhatTheHostCounts)
{
    Ref<CopyingDrive> copying = CopyingDrive::create(content);
    uint64_t const copiedBefore = HostKernel::copiedBytes();
    Ref<CopyTask> task = planned(false, copying);
    ASSERT_TRUE(task);
    runToEnd(*task);
    EXPECT_EQ(copying->copied, driveBytes);
    EXPECT_EQ(HostKernel::copiedBytes() - copiedBefore, copying->copied);
    EXPECT_EQ(readFile(targetPath), content);
}

TEST_F(CopyFiguresTest, EachCopyHasTwoWritesOfTheTargetUnderWayAtOnce)
{
    for (bool usedAreas : { false, true }) {
        SCOPED_TRACE(usedAreas ? "used-area copy" : "sector copy");
        writeFile(targetPath, std::vector<uint8_t>(driveBytes, 0));
        Ref<HoldingDrive> holding = HoldingDrive::create(target);
        HostKernel::recordDriveCalls(targetNumber);
        Ref<CopyTask> task = planned(usedAreas, source, Ref<BlockDev>::upcast(holding));
        ASSERT_TRUE(task);
        runToEnd(*task);
        EXPECT_TRUE(holding->overlapped);
        EXPECT_EQ(expectChunkCalls(HostKernel::driveCalls(targetNumber).writes, "writes of the target"), 0u);
        EXPECT_EQ(readFile(targetPath), content);
    }
}

// The bench's waits between two looks at a copy: while nothing is done yet (the
// set-up, the check of an image) they grow with the time so far instead of
// waking every millisecond; near the end they shrink.
TEST_F(CopyFiguresTest, TheBenchLooksAtACopyLessOftenWhileItSetsUp)
{
    struct Case {
        uint32_t total;
        uint32_t done;
        uint32_t elapsed;
        uint32_t wait;
    } const cases[] = {
        { 1000, 0, 0, 1 }, // just started
        { 1000, 0, 40, 10 }, // setting up: a quarter of the time so far
        { 1000, 0, 4000, 100 }, // at most the longest wait
        { 1000, 500, 40, 10 }, // half done: a quarter of the rest's time
        { 1000, 999, 4000, 1 }, // nearly done
        { 1000, 1000, 4000, 1 }, // done: look again at once
        { 0, 0, 4000, 100 }, // nothing to copy yet
    };
    for (Case const& c : cases)
        EXPECT_EQ(CopyBench::nextPollMs(c.total, c.done, c.elapsed), c.wait)
            << c.done << " of " << c.total << " after " << c.elapsed;
}

TEST_F(CopyFiguresTest, CountsPast4GiBReachTheBenchLineWhole)
{
    uint64_t const before = CopyCount::counted();
    CopyCount::add(0xFFFFFFFFu);
    CopyCount::add(0xFFFFFFFFu);
    CopyCount::add(2);
    uint64_t const counted = CopyCount::counted() - before;
    EXPECT_EQ(counted, uint64_t(1) << 33);

    CopyBench::Timing timing;
    timing.copied = counted + 7;
    timing.began = 0xFFFFFF00u;
    timing.ended = 1744; // the tick wrapped: 2 s later
    Ref<String> const line = timing.text();
    ASSERT_TRUE(line);
    EXPECT_STREQ(line->cstr(), " cpu-copied 8589934599 from-tick 4294967040 to-tick 1744 seconds 2.000");
}
