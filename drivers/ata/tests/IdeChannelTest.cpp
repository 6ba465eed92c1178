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
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t basePort = 0x1F0;
constexpr uint16_t controlPort = 0x3F6;
constexpr uint32_t irqLine = 14;

// One ATA disk as master, no slave, behind ports 0x1F0-0x1F7 and 0x3F6; every
// other port floats.
class FakeIdeDisk {
public:
    enum class Mode { normal, hang, silent }; // silent: commands end, the line stays low

    explicit FakeIdeDisk(FakeKernel& kernel)
    {
        kernel.answer(KernelCall::reservePorts, [this](KernelCallBlock& block) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_reserved.push_back({ block.ioPort, kernelBlockWord(&block, KernelBlockOffset::hwCount) });
            block.result = 1;
        });
        kernel.answer(KernelCall::reserveIrq, [this](KernelCallBlock& block) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back(block.irqLine);
            block.result = 1;
        });
        kernel.answer(KernelCall::waitIrq, [this](KernelCallBlock& block) {
            block.result = waitLine(kernelBlockWord(&block, KernelBlockOffset::hwTimeout)) ? 1 : 0;
        });
        kernel.answer(KernelCall::portIn, [this](KernelCallBlock& block) {
            setKernelBlockWord(&block, KernelBlockOffset::hwValue, in(block.ioPort));
            block.result = 1;
        });
        kernel.answer(KernelCall::portOut, [this](KernelCallBlock& block) {
            out(block.ioPort, uint8_t(kernelBlockWord(&block, KernelBlockOffset::hwValue)));
            block.result = 1;
        });
        kernel.answer(KernelCall::portInString, [this](KernelCallBlock& block) {
            auto* words = reinterpret_cast<uint16_t*>(uintptr_t(kernelBlockWord(&block, KernelBlockOffset::hwAddress)));
            uint32_t const count = kernelBlockWord(&block, KernelBlockOffset::hwCount);
            for (uint32_t i = 0; i < count; ++i)
                words[i] = uint16_t(0x4000 + i * 3); // IDENTIFY words, varied
            std::lock_guard<std::mutex> hold(m_lock);
            m_status = 0x50;
            block.result = 1;
        });
    }

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mode = mode;
    }
    uint32_t softResets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_softResets;
    }
    uint32_t commands(uint8_t command)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands[command];
    }
    // (first port, count) of each reservation, and the interrupt lines reserved.
    std::vector<std::pair<uint32_t, uint32_t>> reserved()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_reserved;
    }
    std::vector<uint32_t> lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

private:
    uint32_t in(uint32_t port)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_slave && (port == basePort + 7 || port == controlPort))
            return 0xFF; // nobody drives the bus
        switch (port) {
        case basePort + 1:
            return 0x01; // diagnostic code: no error
        case basePort + 2:
        case basePort + 3:
            return 0x01; // signature of an ATA device: 01 01 00 00
        case basePort + 7:
        case controlPort:
            return m_status;
        default:
            return port > basePort && port < basePort + 8 ? 0 : 0xFF;
        }
    }

    void out(uint32_t port, uint8_t value)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (port == basePort + 6) {
            m_slave = (value & 0x10) != 0;
            return;
        }
        if (port == controlPort) {
            if (value & 0x04) { // SRST: the device drops what it did
                ++m_softResets;
                m_status = 0x50;
                m_mode = Mode::normal;
            }
            return;
        }
        if (port != basePort + 7)
            return;
        ++m_commands[value];
        if (m_mode == Mode::hang) {
            m_status = 0x80; // BSY for good
            return;
        }
        m_status = value == 0xEC ? 0x58 : 0x50; // IDENTIFY DEVICE has a block to read
        if (m_mode == Mode::silent)
            return;
        ++m_raised;
        m_changed.notify_all();
    }

    bool waitLine(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_raised > 0; }))
            return false;
        --m_raised;
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    uint8_t m_status = 0x50;
    bool m_slave = false;
    Mode m_mode = Mode::normal;
    uint32_t m_raised = 0;
    uint32_t m_softResets = 0;
    uint32_t m_commands[256] = {};
    std::vector<std::pair<uint32_t, uint32_t>> m_reserved;
    std::vector<uint32_t> m_lines;
};

struct IdeChannel_ : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    bool logging = (kernel.answerTicksFromClock(), StdIO::stdOut(Debug::out()), true);
    FakeIdeDisk disk { kernel };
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

    disk.setMode(FakeIdeDisk::Mode::hang);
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
    disk.setMode(FakeIdeDisk::Mode::silent);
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
