#include "copyengine/sectorcopy/UnitRescue.h"

#include "copyengine/sectorcopy/UnreadableBlocks.h"
#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct StepCase {
    char const* name;
    RescueStep before;
    bool complete;
    RescueStep after;
};

TEST(RescueStepTest, NarrowsSkipsAndGrows)
{
    StepCase const cases[] = {
        { "a large piece fails: half", { 128, 0, 1, 0 }, false, { 64, 0, 0, 0 } },
        { "a piece of 9 fails: 4", { 9, 10, 0, 0 }, false, { 4, 10, 0, 0 } },
        { "a piece of 8 fails: single blocks", { 8, 10, 0, 0 }, false, { 1, 10, 0, 0 } },
        { "a single block fails: counted and skipped", { 1, 10, 2, 3 }, false, { 1, 11, 0, 4 } },
        { "a complete piece moves on", { 16, 0, 0, 0 }, true, { 16, 16, 1, 0 } },
        { "a third complete single block: step 8", { 1, 5, 2, 1 }, true, { 8, 6, 3, 1 } },
        { "further complete pieces double", { 8, 6, 3, 1 }, true, { 16, 14, 4, 1 } },
        { "two complete single blocks keep the step", { 1, 5, 1, 1 }, true, { 1, 6, 2, 1 } },
    };
    for (StepCase const& c : cases) {
        RescueStep state = c.before;
        advanceRescueStep(state, c.complete);
        EXPECT_EQ(state.step, c.after.step) << c.name;
        EXPECT_EQ(state.position, c.after.position) << c.name;
        EXPECT_EQ(state.good, c.after.good) << c.name;
        EXPECT_EQ(state.errors, c.after.errors) << c.name;
    }
}

class UnitRescueTest : public ::testing::Test {
protected:
    static constexpr uint32_t blocks = 1024;

    void SetUp() override
    {
        FakeKernel::start();
        stdIoStart();
        log = CaptureOutStrm::create();
        StdIO::stdOut(log);
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), blocks));
        device = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        ASSERT_TRUE(device);
        buffer.assign(256 * 512, 0x77);
        uint8_t* buffers[1] = { buffer.data() };
        area = TransferArea(buffers, 1, nullptr, uint32_t(buffer.size()), false);
    }

    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }

    bool blockIsSource(uint32_t inBuffer, uint32_t block)
    {
        std::vector<uint8_t> expected(512);
        sourceBlock(block, expected.data());
        return std::equal(expected.begin(), expected.end(), buffer.begin() + inBuffer * 512);
    }

    bool blockIsZero(uint32_t inBuffer)
    {
        return std::all_of(buffer.begin() + inBuffer * 512, buffer.begin() + (inBuffer + 1) * 512,
                           [](uint8_t b) { return b == 0; });
    }

    ScratchDir dir;
    Ref<CaptureOutStrm> log;
    Ref<FaultyBlockDev> device;
    std::vector<uint8_t> buffer;
    TransferArea area;
    CopyStop stop;
    std::atomic<uint32_t> errors { 0 };
};

TEST_F(UnitRescueTest, OneBadBlockInTheMiddleIsNarrowedDownAndZeroed)
{
    device->failReads(300 + 128, 1);
    device->recordRequests(true);
    UnreadableBlocks unreadable;
    UnitRescue rescue(device.get(), false, &area, 0, &stop, &unreadable);
    std::vector<uint8_t> map(256, 0);
    uint32_t const done = rescue.run(300, 256, 0, 0, true, map.data(), errors, nullptr);
    unreadable.flush();

    EXPECT_EQ(done, 255u);
    EXPECT_EQ(errors.load(), 1u);
    std::vector<uint32_t> sizes;
    for (auto const& request : device->requests())
        sizes.push_back(request.count);
    // Halves down to single blocks around the bad one, then grows again after three good ones.
    EXPECT_EQ(sizes, (std::vector<uint32_t> { 128, 128, 64, 32, 16, 8, 1, 1, 1, 1, 8, 16, 32, 64, 4 }));
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(map[i], i == 128 ? 0 : 1) << i;
        EXPECT_TRUE(i == 128 ? blockIsZero(i) : blockIsSource(i, 300 + i)) << i;
    }
    EXPECT_EQ(log->text(), "Unreadable blocks 1AC to 1AC written as zeros\r\n");
}

TEST_F(UnitRescueTest, PlainRepeatsGetPastPassingFaults)
{
    device->failReads(40, 3, 1); // each of the three fails once
    UnitRescue rescue(device.get(), false, &area, 3, &stop, nullptr);
    EXPECT_EQ(area.read(*device, 32, 16, 0, 0), 8u);
    // Repeat 1 stops at block 41, repeat 2 at block 42, repeat 3 gets the whole unit.
    uint32_t const done = rescue.run(32, 16, 0, 0, true, nullptr, errors, nullptr);
    EXPECT_EQ(errors.load(), 0u);
    EXPECT_EQ(done, 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_TRUE(blockIsSource(i, 32 + i)) << i;
}

TEST_F(UnitRescueTest, WithoutRetriesTheWholeUnitCountsAsUnreadable)
{
    device->failReads(70, 1);
    device->recordRequests(true);
    UnreadableBlocks unreadable;
    UnitRescue rescue(device.get(), false, &area, UnitRescue::noRetries, &stop, &unreadable);
    std::vector<uint8_t> map(16, 0);
    EXPECT_EQ(rescue.run(64, 16, 0, 0, true, map.data(), errors, nullptr), 0u);
    unreadable.flush();
    EXPECT_EQ(errors.load(), 16u);
    EXPECT_TRUE(device->requests().empty());
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_TRUE(blockIsZero(i)) << i;
        EXPECT_EQ(map[i], 0) << i;
    }
    EXPECT_EQ(unreadable.total(), 16u);
    EXPECT_EQ(log->text(), "Unreadable blocks 40 to 4F written as zeros\r\n");
}

// The rescue of a unit narrows whatever the retries; the retries only read the
// block that fails alone again (at most five times, none for noRetries).
TEST_F(UnitRescueTest, TheRescueNarrowsAndRepeatsOnlyTheFailingBlock)
{
    struct {
        uint32_t retries;
        uint32_t readsOfTheBadBlock;
    } const cases[] = { { UnitRescue::noRetries, 1 }, { 0, 1 }, { 1, 2 }, { 3, 4 }, { 100, 6 } };
    for (auto const& c : cases) {
        device->failReads(70, 1);
        device->recordRequests(true);
        errors = 0;
        std::fill(buffer.begin(), buffer.end(), 0x77);
        UnreadableBlocks unreadable;
        UnitRescue rescue(device.get(), false, &area, c.retries, &stop, &unreadable);
        std::vector<uint8_t> map(16, 0);
        EXPECT_EQ(rescue.rescue(64, 16, 0, 0, map.data(), errors, nullptr), 15u) << c.retries;
        EXPECT_EQ(errors.load(), 1u) << c.retries;
        EXPECT_EQ(unreadable.total(), 1u) << c.retries;
        uint32_t alone = 0;
        for (auto const& request : device->requests())
            alone += request.start == 70 && request.count == 1;
        EXPECT_EQ(alone, c.readsOfTheBadBlock) << c.retries;
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(map[i], i == 6 ? 0 : 1) << c.retries << ": " << i;
            EXPECT_TRUE(i == 6 ? blockIsZero(i) : blockIsSource(i, 64 + i)) << c.retries << ": " << i;
        }
        device->recordRequests(false);
    }
}

TEST_F(UnitRescueTest, AUnitOfOneBlockEnds)
{
    // A one-block unit (the odd end of a device) is tried as one block, not as none.
    device->failReads(1023, 1);
    UnitRescue rescue(device.get(), false, &area, 0, &stop, nullptr);
    EXPECT_EQ(rescue.run(1023, 1, 0, 0, true, nullptr, errors, nullptr), 0u);
    EXPECT_EQ(errors.load(), 1u);
    EXPECT_EQ(rescue.run(1022, 1, 0, 1, true, nullptr, errors, nullptr), 1u);
    EXPECT_TRUE(blockIsSource(1, 1022));
}

TEST_F(UnitRescueTest, ACancelStopsAndLeavesNoOldBytes)
{
    device->failReads(0, 2);
    stop.request();
    std::atomic<uint32_t> progress { 0 };
    UnitRescue rescue(device.get(), false, &area, 0, &stop, nullptr);
    EXPECT_EQ(rescue.run(0, 32, 0, 0, false, nullptr, errors, &progress), 0u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_TRUE(blockIsZero(i)) << i;
}

TEST_F(UnitRescueTest, WritesAreNarrowedWithoutTouchingTheBuffer)
{
    ASSERT_TRUE(writeFilledImage(dir.path("target.img"), 64, 0));
    auto target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
    target->failWrites(10, 1);
    area.read(*device, 0, 32, 0, 0);
    UnitRescue rescue(target.get(), true, &area, 0, &stop, nullptr);
    EXPECT_EQ(rescue.run(0, 32, 0, 0, true, nullptr, errors, nullptr), 31u);
    EXPECT_EQ(errors.load(), 1u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_TRUE(blockIsSource(i, i)) << i;
    auto written = readWholeFile(dir.path("target.img"));
    for (uint32_t b = 0; b < 32; ++b) {
        std::vector<uint8_t> expected(512, 0);
        if (b != 10)
            sourceBlock(b, expected.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin() + b * 512)) << b;
    }
}

}
