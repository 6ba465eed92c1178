// The U160 model's command cycle with QEMU's scsi-hd on its bus, in each
// sequencer mode: the test plays the layer, building blocks by the mode's
// layout, posting them through the queue-in count and reading the completion
// ring, the stops and the data as the layer does.
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/U160OnBus.h"
#include "hardware/tests/U160TestBlocks.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace U160;
using namespace HostKernel;
using namespace HostKernel::U160Testing;

namespace {

constexpr uint32_t sectorBytes = 512;
constexpr uint32_t senseAt = 0x209000;
constexpr uint32_t dataAt = 0x300000;
constexpr uint8_t senseLength = 18;
constexpr uint8_t unitAttention = 0x06;

std::vector<uint8_t> rw10(uint8_t opcode, uint32_t first, uint16_t count)
{
    return { opcode,         0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8),
             uint8_t(first), 0, uint8_t(count >> 8),  uint8_t(count),       0 };
}

std::vector<uint8_t> fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

using OnBus = U160OnBus<U160Model>;

}

TEST(U160CommandModel, CommandsRunOnTheDiskAndStopAsTheLayerExpectsInEveryMode)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(9 + mode));
        std::vector<uint8_t> const disk = fileBytes(image);
        OnBus bus(mode, qemu, image);
        ASSERT_TRUE(bus.machine);
        bus.start();
        ModeRegisters const& r = bus.variables();
        CommandBlockLayout const& l = bus.blocks.layout();

        // The power-on unit attention: a status stop with CHECK CONDITION handed over.
        bus.post(0, rw10(0x28, 0, 1), { { dataAt, sectorBytes } });
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeStatus) << MachineTest::logText();
        EXPECT_EQ(bus.reg(r.handOver), 0x02);
        EXPECT_EQ(bus.reg(r.activeSlot), 0);
        EXPECT_EQ(bus.reg(RegSlotSelect), 0);
        EXPECT_EQ(bus.reg(RegBusSignals) & PhaseMask, PhaseStatus);
        EXPECT_EQ(bus.ram(ringAt)[ringPhaseOffset], ringEmpty);
        bus.reg(RegScsiData); // the status byte taken: the target leaves the bus
        EXPECT_EQ(bus.reg(RegBusSignals), 0);
        EXPECT_TRUE(bus.reg(RegScsiEvent) & ScsiBusFree);
        bus.set(RegInterruptAck, InterruptSequencer);

        // REQUEST SENSE in the request's own block, put first as the layer does it.
        std::vector<uint8_t> listBytes;
        std::vector<uint8_t> const sense = bus.blocks.commandBlock(target, { 0x03, 0, 0, 0, senseLength, 0 }, 1,
                                                                   { { senseAt, senseLength } }, listBytes);
        if (modeHasSlots(mode)) {
            bus.set(RegSlotSelect, 0);
            for (uint32_t i = 0; i < sense.size(); ++i)
                if (i != l.nextSlot)
                    bus.set(RegSlotWindow + i, sense[i]);
            bus.set(RegSlotWindow + l.nextSlot, slotLast);
            bus.set(r.selectionHead, 0);
            bus.set(r.selectionHead + 1, 0);
        } else {
            bus.put(0, sense);
            bus.set(r.nextSlot, 0);
            bus.set(r.queueOut, uint8_t(bus.reg(r.queueOut) - 1));
        }
        bus.run();
        EXPECT_EQ(bus.nextCompletion(), 0);
        EXPECT_EQ(bus.ram(senseAt)[2] & 0x0F, unitAttention);
        EXPECT_EQ(bus.reg(r.nextSlot), 1);

        // Reads through a list of two elements, byte for byte.
        bus.post(1, rw10(0x28, 4, 4), { { dataAt, 2 * sectorBytes }, { dataAt + 0x10000, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 1);
        EXPECT_TRUE(std::equal(bus.ram(dataAt), bus.ram(dataAt) + 2 * sectorBytes, disk.begin() + 4 * sectorBytes));
        EXPECT_TRUE(std::equal(bus.ram(dataAt + 0x10000), bus.ram(dataAt + 0x10000) + 2 * sectorBytes,
                               disk.begin() + 6 * sectorBytes));

        // A write lands in the image and reads back.
        for (uint32_t i = 0; i < 2 * sectorBytes; ++i)
            bus.ram(dataAt)[i] = uint8_t(i * 5 + mode);
        std::vector<uint8_t> const written(bus.ram(dataAt), bus.ram(dataAt) + 2 * sectorBytes);
        bus.post(2, rw10(0x2A, 1, 2), { { dataAt, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 2);
        std::memset(bus.ram(dataAt), 0, 2 * sectorBytes);
        bus.post(3, rw10(0x28, 1, 2), { { dataAt, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 3);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), bus.ram(dataAt)));
        std::vector<uint8_t> const after = fileBytes(image);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), after.begin() + sectorBytes));

        // A list longer than the command moves (READ CAPACITY's 8 bytes into
        // room for 4 + 6 + 90): the stop in status phase names the element
        // where the data ended (the second, 2 of its bytes left), then the
        // status phase ends good into the ring.
        bus.post(4, { 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                 { { dataAt, 4 }, { dataAt + 0x100, 6 }, { dataAt + 0x200, 90 } });
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeResidual);
        EXPECT_EQ(bus.reg(r.activeSlot), 4);
        EXPECT_EQ(bus.reg(RegSlotSelect), 4);
        EXPECT_EQ(bus.reg(RegBusSignals) & PhaseMask, PhaseStatus);
        EXPECT_TRUE(bus.reg(regTransferEnd) & transferEndedInStatus);
        EXPECT_EQ(bus.slotWord(4, l.firstLength) & scatterLengthMask, 2u);
        uint32_t const listStart = listAt + (l.secondElement ? 0 : scatterElementBytes);
        EXPECT_EQ(bus.slotWord(4, l.scatterList), listStart + scatterElementBytes);
        uint8_t const flags = bus.model->slotByte(4, l.lengthByte != noField ? l.lengthByte : l.dataFlags);
        uint8_t const lastBit = l.lengthByte != noField ? uint8_t(CbLengthLastElement) : uint8_t(DataLast);
        EXPECT_FALSE(flags & lastBit); // more elements follow
        uint32_t const lastBlock = MachineTest::imageBytes / sectorBytes - 1;
        EXPECT_EQ(uint32_t(*bus.ram(dataAt)) << 24 | *bus.ram(dataAt + 1) << 16 | *bus.ram(dataAt + 2) << 8
                      | *bus.ram(dataAt + 3),
                  lastBlock);
        bus.set(RegInterruptAck, InterruptSequencer);
        bus.run();
        EXPECT_EQ(bus.nextCompletion(), 4); // the ring's second lap
        EXPECT_EQ(bus.ringPhase, 1);
        EXPECT_EQ(bus.reg(regTransferEnd) & transferEndedInStatus, 0);
    }
}
