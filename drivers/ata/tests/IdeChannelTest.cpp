// An IDE channel on fake registers, for what QEMU's disks do not provoke: a
// command that never ends (time-out, soft reset), a device that ends its commands
// without raising its interrupt, a controller on the legacy ports without a PCI
// function, and a simplex bus master whose two channels take turns. The registers
// are typed in from the ATA and bus-master register sets as numbers: the fakes
// share no header with the driver.
#include "drivers/ata/IDEChannel.h"
#include "drivers/ata/ATAProtocol.h"
#include "drivers/ata/DMAChannel.h"
#include "drivers/ata/IDEController.h"
#include "drivers/ata/tests/support/FakeIdeBus.h"
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t basePort = 0x1F0;
constexpr uint16_t controlPort = 0x3F6;
constexpr uint32_t irqLine = 14;

struct IdeChannel_ : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    bool logging = (kernel.answerTicksFromClock(), StdIO::stdOut(Debug::out()), true);
    FakeIdeBus disk { kernel };
    size_t logStart = kernel.debugText().size();

    void TearDown() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        kernel.reset();
    }
    bool logged(char const* text) { return kernel.debugText().find(text, logStart) != std::string::npos; }
    size_t count(char const* text)
    {
        std::string const log = kernel.debugText().substr(logStart);
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
};

constexpr uint8_t setFeatures = 0xEF;
constexpr uint8_t writeCacheOn = 0x02;

TEST_F(IdeChannel_, ACommandThatNeverEndsTimesOutAndTheChannelIsResetForTheNext)
{
    Ref<IDEChannel> channel = new IDEChannel(basePort, controlPort, irqLine, Ref<DMAChannel>(), false, Ref<PCISpace>());
    ASSERT_TRUE(channel->isUsable());
    ASSERT_EQ(DeviceType::ata, channel->deviceType(true));
    EXPECT_EQ(DeviceType::none, channel->deviceType(false));
    Ref<ATAProtocol> master = channel->protocol(true);
    ASSERT_TRUE(master);
    ASSERT_TRUE(master->setFeatures(writeCacheOn, 0));

    disk.setMode(FakeIdeBus::Mode::hang);
    logStart = kernel.debugText().size();
    EXPECT_FALSE(master->setFeatures(writeCacheOn, 0));
    EXPECT_EQ(1u, disk.softResets());
    EXPECT_TRUE(logged("RESET"));
    EXPECT_TRUE(logged("INT: "));

    // The reset brought the device back: the next command goes through.
    EXPECT_TRUE(master->setFeatures(writeCacheOn, 0));
    EXPECT_EQ(3u, disk.commands(setFeatures));
}

TEST_F(IdeChannel_, ADeviceThatNeverRaisesItsInterruptLosesItAfterThreeCommands)
{
    Ref<IDEChannel> channel = new IDEChannel(basePort, controlPort, irqLine, Ref<DMAChannel>(), false, Ref<PCISpace>());
    ASSERT_TRUE(channel->isUsable());
    Ref<ATAProtocol> master = channel->protocol(true);
    ASSERT_TRUE(master);
    disk.setMode(FakeIdeBus::Mode::silent);
    logStart = kernel.debugText().size();
    // Each command ends on the device: no error, only the missing interrupt counted.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(master->setFeatures(writeCacheOn, 0)) << i;
    EXPECT_EQ(1u, count("IRQ failure, IRQ disabled"));
    EXPECT_EQ(0u, disk.softResets());
    // From now on the channel polls: no further wait for the line, no further line.
    EXPECT_TRUE(master->setFeatures(writeCacheOn, 0));
    EXPECT_EQ(1u, count("IRQ failure, IRQ disabled"));
    EXPECT_EQ(0u, disk.softResets());
}

TEST_F(IdeChannel_, WithoutAPciFunctionTheLegacyPortsAreServedAndAnEmptyChannelIsDropped)
{
    Ref<IDEController> controller = new IDEController(Ref<PCISpace>());
    Ref<IDEChannel> primary = controller->channel(true);
    ASSERT_TRUE(primary);
    EXPECT_EQ(DeviceType::ata, primary->deviceType(true));
    EXPECT_EQ(DeviceType::none, primary->deviceType(false));
    ASSERT_TRUE(primary->protocol(true));
    EXPECT_TRUE(primary->protocol(true)->setFeatures(writeCacheOn, 0));
    // Nothing answers at 0x170: its ports are given back and the channel dropped.
    EXPECT_FALSE(controller->channel(false));
    std::vector<std::pair<uint32_t, uint32_t>> const expected = {
        { 0x1F0, 8 }, { 0x3F6, 1 }, { 0x170, 8 }, { 0x376, 1 }
    };
    EXPECT_EQ(expected, disk.reserved());
    EXPECT_EQ(std::vector<uint32_t> { 14 }, disk.lines());
}

// A bus master at 0xC000 (channel 0) and 0xC008 (channel 1): status bit 7 set
// says only one channel may move data at a time.
TEST(DmaSimplex, ASimplexBusMasterStartsTheSecondChannelOnlyOnceTheFirstStopped)
{
    FakeKernel& kernel = FakeKernel::start();
    for (bool simplex : { true, false }) {
        SCOPED_TRACE(simplex ? "simplex" : "both channels at once");
        std::mutex lock;
        std::vector<std::pair<uint32_t, uint32_t>> commands; // (port, value) written to 0xC000 and 0xC008
        kernel.answer(KernelCall::reservePorts, [](KernelCallBlock& block) { block.result = 1; });
        kernel.answer(KernelCall::portIn, [simplex](KernelCallBlock& block) {
            bool const status = block.ioPort == 0xC002 || block.ioPort == 0xC00A;
            setKernelBlockWord(&block, KernelBlockOffset::hwValue, status && simplex ? 0x80 : 0);
            block.result = 1;
        });
        kernel.answer(KernelCall::portOut, [&](KernelCallBlock& block) {
            if (block.ioPort == 0xC000 || block.ioPort == 0xC008) {
                std::lock_guard<std::mutex> hold(lock);
                commands.push_back({ block.ioPort, kernelBlockWord(&block, KernelBlockOffset::hwValue) });
            }
            block.result = 1;
        });
        Ref<DMAController> controller = new DMAController(0xC000);
        Ref<DMAChannel> first = controller->channel(true);
        Ref<DMAChannel> second = controller->channel(false);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(first->prepare(0x100000, 0x1000, false));
        ASSERT_TRUE(second->prepare(0x200000, 0x1000, false));
        std::atomic<bool> secondStarted { false };
        first->start();
        std::thread other([&] {
            second->start();
            secondStarted = true;
            second->stop(); // on the thread that holds the lock
        });
        // Time for the second channel to start if nothing holds it.
        for (int i = 0; i < 50 && !secondStarted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first->stop();
        for (int i = 0; i < 3000 && !secondStarted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(secondStarted);
        other.join();

        std::lock_guard<std::mutex> hold(lock);
        auto at = [&](uint32_t port, uint32_t value, size_t from) {
            for (size_t i = from; i < commands.size(); ++i) {
                if (commands[i].first == port && commands[i].second == value)
                    return i;
            }
            return commands.size();
        };
        // Start is bit 0 of the command register, read to memory bit 3; prepare
        // writes the direction alone, and so does stop.
        size_t const firstStart = at(0xC000, 0x09, 0);
        size_t const firstStop = at(0xC000, 0x08, firstStart);
        size_t const secondStart = at(0xC008, 0x09, 0);
        ASSERT_LT(firstStop, commands.size());
        ASSERT_LT(secondStart, commands.size());
        EXPECT_EQ(simplex, secondStart > firstStop);
    }
    kernel.reset();
}

} // namespace
