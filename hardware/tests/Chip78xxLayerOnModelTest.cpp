// The 78xx chip layer's entry table driven in the module's order against the
// host's model of the chip on the simulated machine, in process: bring-up with
// the program's read-back, the slot probe, the bus scan, and commands on
// QEMU's disk with the data checked against the image (the interrupt path runs
// on the test's thread, never beside a queueIob call, and only once the
// model's line is raised, by the module's rule).
#include "drivers/scsi/78xx/Chip78xxBlocks.h"
#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "hardware/scsi/Chip78xxModel.h"
#include "hardware/tests/ChipLayerOnMachine.h"

using namespace ChipLayerOnMachine;

namespace {

using Layer = LayerBench<chip78xxLayout, chip78xxFillEntryTable>;
using Io = Layer::Io;

class MisreadingModel : public Chip78xxModel {
protected:
    uint8_t programReadBack(uint32_t address, uint8_t stored) override
    {
        return address == 1000 ? uint8_t(stored + 1) : stored;
    }
};

}

TEST(Chip78xxLayerOnModel, TheProbeFindsTheSlotsTheChipHoldsAndAMisreadProgramFailsTheBringUp)
{
    for (uint32_t slots : { Chip78xxModel::slotsSmall, Chip78xxModel::slotsMax }) {
        std::unique_ptr<SimulatedMachine> made = start(
            "machine = pc\nmemory = 16M\n", std::make_unique<Chip78xxModel>(Chip78xxModel::mode0Board(slots)), "");
        ASSERT_TRUE(made);
        Layer layer;
        ASSERT_TRUE(layer.attach());
        EXPECT_EQ(layer.adapterBlock<Chip78xx::AdapterBlock>().hardware.modeIndex, Chip78xx::Mode0);
        EXPECT_EQ(layer.adapterBlock<Chip78xx::AdapterBlock>().hardware.requestSlotCount,
                  slots == Chip78xxModel::slotsSmall ? 64 : 255);
        // No targets: the scan meets selection time-outs only and ends good with nobody found.
        EXPECT_EQ(layer.bringUp(), uint32_t(StatusGood)) << MachineTest::logText();
        EXPECT_EQ(layer.entries.checkTarget(layer.adapter, 0), 0u);
    }
    {
        // The other board runs mode 3: no probe, 255 slots.
        std::unique_ptr<SimulatedMachine> made = start(
            "machine = pc\nmemory = 16M\n", std::make_unique<Chip78xxModel>(Chip78xxModel::mode3Board()), "");
        ASSERT_TRUE(made);
        Layer layer;
        ASSERT_TRUE(layer.attach());
        EXPECT_EQ(layer.adapterBlock<Chip78xx::AdapterBlock>().hardware.modeIndex, Chip78xx::Mode3);
        EXPECT_EQ(layer.adapterBlock<Chip78xx::AdapterBlock>().hardware.requestSlotCount, 255);
        EXPECT_EQ(layer.bringUp(), uint32_t(StatusGood)) << MachineTest::logText();
    }
    std::unique_ptr<SimulatedMachine> made = start("machine = pc\nmemory = 16M\n", std::make_unique<MisreadingModel>(),
                                                   "");
    ASSERT_TRUE(made);
    Layer layer;
    ASSERT_TRUE(layer.attach());
    layer.entries.enableIrq(layer.adapter);
    EXPECT_EQ(layer.entries.initAdapter(layer.adapter), 0xFFFFFFFFu);
}

TEST(Chip78xxLayerOnModel, TheScanFindsTheDiskAndItsBlocksCopyByteForByte)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    for (bool mode0 : { true, false }) {
        SCOPED_TRACE(mode0 ? "mode 0, placed by the machine file" : "mode 3");
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", 9);
        std::unique_ptr<SimulatedMachine> made;
        if (mode0) {
            made = start("machine = pc\nmemory = 32M\n[scsi-78xx 6]\ntarget2 = " + image + "\n", nullptr, qemu);
        } else {
            made = start("machine = pc\nmemory = 32M\n[ide]\n",
                         std::make_unique<Chip78xxModel>(Chip78xxModel::mode3Board()), qemu, { diskAt(2, image) });
        }
        ASSERT_TRUE(made);
        Layer layer;
        ASSERT_TRUE(layer.attach());
        ASSERT_EQ(layer.bringUp(), uint32_t(StatusGood)) << MachineTest::logText();
        ASSERT_NE(layer.entries.checkTarget(layer.adapter, 0), 0u);
        std::vector<ChipHandle> const targets = layer.targets();
        ASSERT_EQ(targets.size(), 1u);
        ChipHandle const target = targets[0];
        EXPECT_EQ(layer.entries.validateTarget(target), 0u);
        EXPECT_EQ(reinterpret_cast<uint32_t const*>(layer.targetMemory[0].data())[TargetIdWord], 2u);

        Io io(1);
        // The power-on unit attention, with its sense.
        EXPECT_EQ(layer.command(io, target, rw10(opRead10, 0, 1), sectorBytes), 0x02u);
        EXPECT_EQ(io.sense()[2] & 0x0F, 0x06);
        EXPECT_EQ(io.view().get(IoField::SenseReceived), 18u);

        std::vector<uint8_t> const before = fileBytes(image);
        ASSERT_GE(before.size(), 8 * sectorBytes);
        EXPECT_EQ(layer.command(io, target, rw10(opRead10, 4, 4), 4 * sectorBytes), uint32_t(StatusGood));
        EXPECT_TRUE(std::equal(io.data(), io.data() + 4 * sectorBytes, before.begin() + 4 * sectorBytes));

        layer.expectWriteAndReadBack(io, target, image, 3);
    }
}
