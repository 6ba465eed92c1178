// The U160 chip layer's entry table driven in the module's order against the
// host's model of the chip on the simulated machine, in process, in modes 0,
// 4 and 7, and against the 78xx model's boards in modes 0 and 3: bring-up, the
// bus scan finding QEMU's disk, the sense after its unit attention, and blocks
// read and written byte for byte.
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160State.h"
#include "hardware/scsi/Chip78xxBoard.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/ChipLayerOnMachine.h"

#include <functional>

using namespace ChipLayerOnMachine;
using Layer = LayerBench<u160Layout, u160FillEntryTable>;
using Io = Layer::Io;

// The U160 model's boards in modes 0, 4 and 7, and the 78xx model's boards,
// which the U160 layer drives in modes 0 and 3 (the layer serves the family).
TEST(U160RequestModel, TheScanFindsTheDiskAndItsBlocksCopyByteForByteInModes0And4And7AndOnThe78xxBoards)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    struct Board {
        char const* what;
        std::function<std::unique_ptr<DeviceModel>()> make;
        uint8_t mode;
    };
    auto const u160 = [](uint8_t mode) {
        return [mode] { return std::make_unique<U160Model>(U160Model::board(mode)); };
    };
    Board const boards[] = {
        { "U160 board, mode 0", u160(U160::Mode0), U160::Mode0 },
        { "U160 board, mode 4", u160(U160::Mode4), U160::Mode4 },
        { "U160 board, mode 7", u160(U160::Mode7), U160::Mode7 },
        { "78xx board of family 0x789x", [] { return std::make_unique<Chip78xxBoard>(); }, U160::Mode0 },
        { "78xx board in mode 3", [] { return std::make_unique<Chip78xxBoard>(Chip78xxModel::mode3Board()); },
          U160::Mode3 },
    };
    for (Board const& board : boards) {
        SCOPED_TRACE(board.what);
        uint8_t const mode = board.mode;
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(9 + mode));
        std::unique_ptr<SimulatedMachine> made = start("machine = pc\nmemory = 32M\n", board.make(), qemu,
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
