// Feeds the host's U160 chip model register writes and RAM contents from
// outside bytes, on a board of each mode: posted counts, chain slots, block
// and ring addresses, command blocks and scatter lists are all the input's.
// The model keeps its indices inside its memories and every step of its
// thread ends, whatever chains and lists the input makes.
//
// Input: a u8 board (its mode: 0, 3, 4, 5, 6, 7 by value mod 6; bit 3: 64
// slots), then operations until the bytes end, each a u8 code:
//   0 register write: u8 index, u8 value (then a read of the same index)
//   1 register read: u8 index (the program port and its address move)
//   2 a step of the model's own thread
//   3 PCI configuration dword 0x40: u32
//   4 the placeholder program of the chip's mode into program memory, by its port
//   5 RAM bytes: u16 offset, u8 count, then that many bytes
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/ByteRegisterKit.h"
#include "testsupport/FuzzInput.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

using namespace HostKernel;
using namespace U160;

namespace {

constexpr uint32_t ramBytes = 64 * 1024;

void loadPlaceholder(U160Model& model)
{
    loadByPorts(model,
                { RegSequencerControl, RegSequencerAddressLow, RegSequencerAddressHigh, RegSequencerProgram,
                  SequencerLoad, SequencerRun, SequencerLoadRelease },
                placeholderProgram(placeholderHeaderStart, placeholderHeaderEnd, model.mode(),
                                   programBytesByMode[model.mode()]));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static std::vector<uint8_t> ram(ramBytes);
    QuietServices quiet(ram, "u160");
    TestKit::FuzzInput in(data, size);
    uint8_t board = 0;
    in.value(board);
    U160Model model(U160Model::board(sequencerModes[board % 6], board & 0x08 ? 64 : U160Model::slotsMax));
    model.attach(quiet.services());
    for (uint8_t code; in.value(code);) {
        if (code == 0) {
            if (!writeRegister(model, in))
                break;
        } else if (code == 1) {
            uint8_t index;
            if (!in.value(index))
                break;
            model.ioRead(U160Model::barPorts, index, 1);
        } else if (code == 2) {
            model.sequencerStep();
        } else if (code == 3) {
            uint32_t value;
            if (!in.value(value))
                break;
            model.configWrite(PciDeviceConfig, value);
        } else if (code == 4) {
            loadPlaceholder(model);
        } else if (code == 5) {
            uint16_t offset;
            uint8_t count;
            if (!in.value(offset) || !in.value(count) || ramBytes - offset < count || !in.take(&ram[offset], count))
                break;
        }
    }
    model.sequencerStep();
    assert(model.programMemory().size() == programMemoryBytes[model.variant()]);
    return 0;
}
