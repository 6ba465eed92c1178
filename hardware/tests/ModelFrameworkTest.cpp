// The pieces a device model stands on: the DMA window's bounds, interrupt lines
// driven by several sources, and the sequencer thread's wake-up and stop.
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/qemu/InterruptLines.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace HostKernel;

namespace {

std::vector<std::string> logged;

void keep(char const* line)
{
    logged.push_back(line);
}

// Waits (bounded) until the test holds.
template <typename Test> bool within(Test test)
{
    for (int i = 0; i < 1000 && !test(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test();
}

}

TEST(ModelFramework, TheDmaWindowHoldsTheRamFromOneMebibyteAndRefusesTransfersLeavingItWhole)
{
    constexpr uint32_t ramBytes = 2 * 1024 * 1024;
    std::vector<uint8_t> ram(ramBytes, 0xEE);
    RamWindow window(ram.data(), ramBytes, keep, "model 00:03.0");
    struct Case {
        uint32_t physical;
        uint32_t length;
        bool held;
    } const cases[] = {
        { 0x100000, 16, true },       { ramBytes - 16, 16, true }, { 0x100000, ramBytes - 0x100000, true },
        { ramBytes - 16, 17, false }, { ramBytes, 1, false },      { 0xFFFFFFF0u, 0x20, false },
        { 0x0FFFF0, 0x20, false },    { 0x100000, 0, false },      { 0x1000, 16, false },
    };
    uint8_t bytes[32];
    std::memset(bytes, 0x42, sizeof bytes);
    for (Case const& test : cases) {
        EXPECT_EQ(window.holds(test.physical, test.length), test.held) << std::hex << test.physical;
        if (test.held || test.length > sizeof bytes)
            continue;
        logged.clear();
        EXPECT_FALSE(window.write(test.physical, bytes, test.length));
        EXPECT_FALSE(window.read(test.physical, bytes, test.length));
        EXPECT_EQ(logged.size(), 2u);
    }
    // Nothing of a refused transfer landed.
    for (uint32_t i = 0; i < 0x100000; i += 0x1000)
        ASSERT_EQ(ram[i], 0xEE);
    EXPECT_EQ(ram[ramBytes - 1], 0xEE);
    EXPECT_EQ(logged.back(),
              "machine: model 00:03.0: DMA read of 16 bytes at 0x00001000 leaves the machine's RAM; refused");

    EXPECT_TRUE(window.write(ramBytes - 16, bytes, 16));
    EXPECT_EQ(ram[ramBytes - 1], 0x42);
    uint8_t back[16] = {};
    EXPECT_TRUE(window.read(ramBytes - 16, back, 16));
    EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
}

TEST(ModelFramework, ALineIsAssertedWhileAnyOfItsSourcesDrivesIt)
{
    InterruptLines lines;
    lines.set(11, true, 1);
    lines.set(11, false, 2); // another function lowering its output
    lines.set(11, false, InterruptLines::qemuSource);
    EXPECT_TRUE(lines.wait(11, 0));
    EXPECT_TRUE(lines.wait(11, 0));
    lines.set(11, true, 2);
    lines.set(11, false, 1);
    EXPECT_TRUE(lines.wait(11, 0));
    lines.set(11, false, 2);
    EXPECT_FALSE(lines.wait(11, 0));
    // A raise seen by nobody before it was lowered again is latched once.
    lines.set(9, true, 3);
    lines.set(9, false, 3);
    EXPECT_TRUE(lines.wait(9, 0));
    EXPECT_FALSE(lines.wait(9, 0));
    lines.set(9, true, InterruptLines::sourceLimit); // no such source
    EXPECT_FALSE(lines.wait(9, 0));
}

TEST(ModelFramework, TheSequencerRunsItsStepAfterAWakeUpAndNotAfterItsStop)
{
    std::atomic<uint32_t> steps { 0 };
    std::atomic<bool> woken { false };
    std::atomic<uint32_t> wokenSteps { 0 };
    SequencerThread sequencer([&] {
        ++steps;
        if (woken.exchange(false))
            ++wokenSteps;
    });
    EXPECT_FALSE(sequencer.running());
    sequencer.start();
    sequencer.start();
    EXPECT_TRUE(sequencer.running());
    // Idle, it still steps (its waits are bounded).
    EXPECT_TRUE(within([&] { return steps >= 2; }));
    woken = true;
    sequencer.wake();
    EXPECT_TRUE(within([&] { return wokenSteps == 1; }));
    sequencer.stop();
    EXPECT_FALSE(sequencer.running());
    uint32_t const stopped = steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * SequencerThread::idleWakeMs));
    EXPECT_EQ(steps, stopped);
    // It starts again after a stop, and its destructor stops it.
    sequencer.start();
    EXPECT_TRUE(within([&] { return steps > stopped; }));
}
