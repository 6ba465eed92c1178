// Feeds the host's 78xx chip model register writes and the command blocks,
// FIFOs and scatter lists of its RAM from outside bytes; the model keeps its
// DMA inside the RAM it was given and its indices inside its memories.
//
// Input: operations until the bytes end, each a u8 code:
//   0 register write: u8 index, u8 value (then a read of the same index)
//   1 RAM write: u16 offset into the block area, u16 length, the bytes
//   2 a step of the model's own thread
//   3 PCI configuration dword 0x40: u32
//   4 the placeholder program of the chip's mode into program memory, by its port
#include "hardware/scsi/Chip78xxModel.h"
#include "hardware/tests/ByteRegisterKit.h"
#include "testsupport/FuzzInput.h"

#include <cassert>
#include <string>
#include <vector>

using namespace HostKernel;
using namespace Chip78xx;

namespace {

constexpr uint32_t ramBytes = 2 * 1024 * 1024;
constexpr uint32_t blockArea = 0x100000;
constexpr uint32_t guardBytes = 0x1000; // below the DMA window: nothing may land there

void loadPlaceholder(Chip78xxModel& model)
{
    uint32_t const size = model.mode() == Mode0 ? programBytesMode0 : programBytesMode3;
    loadByPorts(model,
                { RegSequencerControl, RegSequencerAddressLow, RegSequencerAddressHigh, RegSequencerProgram,
                  SequencerLoad, SequencerRun, SequencerLoadReset },
                placeholderProgram(placeholderHeaderStart, placeholderHeaderEnd, model.mode(), size));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static std::vector<uint8_t> ram(ramBytes);
    QuietServices quiet(ram, "78xx");
    TestKit::FuzzInput in(data, size);
    uint8_t board = 0;
    in.value(board);
    Chip78xxModel model(board % 3 == 0       ? Chip78xxModel::mode0Board()
                            : board % 3 == 1 ? Chip78xxModel::mode0Board(Chip78xxModel::slotsSmall)
                                             : Chip78xxModel::mode3Board());
    model.attach(quiet.services());
    for (uint8_t code; in.value(code);) {
        if (code == 0) {
            if (!writeRegister(model, in))
                break;
        } else if (code == 1) {
            uint16_t offset, length;
            if (!in.value(offset) || !in.value(length) || uint32_t(offset) + length > 0x10000
                || !in.take(&ram[blockArea + offset], length))
                break;
        } else if (code == 2) {
            model.sequencerStep();
        } else if (code == 3) {
            uint32_t value;
            if (!in.value(value))
                break;
            model.configWrite(DeviceModel::ownConfigStart, value);
        } else if (code == 4) {
            loadPlaceholder(model);
        }
    }
    for (int i = 0; i < 4; ++i)
        model.sequencerStep();
    for (uint32_t i = 0; i < guardBytes; ++i)
        assert(ram[i] == 0);
    return 0;
}
