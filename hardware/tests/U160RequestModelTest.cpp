// The U160 chip layer's entry table driven in the module's order against the
// host's model of the chip on the simulated machine, in process, in modes 0,
// 4 and 7: bring-up, the bus scan finding QEMU's disk, the sense after its
// unit attention, and blocks read and written byte for byte.
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160State.h"
#include "hardware/U160Model.h"
#include "hardware/tests/ChipLayerOnMachine.h"

using namespace ChipLayerOnMachine;
using Layer = LayerBench<U160Layout, u160FillEntryTable>;
using Io = Layer::Io;

TEST(U160RequestModel, TheScanFindsTheDiskAndItsBlocksCopyByteForByteInModes0And4And7)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    for (uint8_t mode : { U160::Mode0, U160::Mode4, U160::Mode7 }) {
        SCOPED_TRACE(int(mode));
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(9 + mode));
        std::unique_ptr<SimulatedMachine> made = start("machine = pc\nmemory = 32M\n",
                                                       std::make_unique<U160Model>(U160Model::board(mode)), qemu,
                                                       { diskAt(2, image) });
        ASSERT_TRUE(made);
        Layer layer;
        ASSERT_TRUE(layer.attach());
        EXPECT_EQ(layer.adapterBlock<U160::AdapterBlock>().hardware.modeIndex, mode);
        ASSERT_EQ(layer.bringUp(), uint32_t(StatusGood)) << MachineTest::logText();
        std::vector<ChipHandle> const targets = layer.targets();
        ASSERT_EQ(targets.size(), 1u);
        ChipHandle const target = targets[0];
        EXPECT_EQ(layer.entries.validateTarget(target), 0u);

        Io io(1);
        std::vector<uint8_t> const before = fileBytes(image);
        ASSERT_GE(before.size(), 8 * sectorBytes);
        // The scan's commands met the power-on unit attention; a read goes through now.
        uint32_t status = layer.command(io, target, rw10(opRead10, 4, 4), 4 * sectorBytes);
        if (status == 0x02u) {
            EXPECT_EQ(io.sense()[2] & 0x0F, 0x06);
            status = layer.command(io, target, rw10(opRead10, 4, 4), 4 * sectorBytes);
        }
        EXPECT_EQ(status, uint32_t(StatusGood)) << MachineTest::logText();
        EXPECT_TRUE(std::equal(io.data(), io.data() + 4 * sectorBytes, before.begin() + 4 * sectorBytes));

        layer.expectWriteAndReadBack(io, target, image, mode);
    }
}
