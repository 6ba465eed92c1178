// Feeds the host's U320 model register writes and control blocks, data lists
// and pages in its RAM from outside bytes while its program runs; the model
// keeps its DMA inside the RAM it was given and never reads or writes a page
// or a register outside its own. It has no SCSI bus: every command it takes
// ends in a selection time-out, after its block and list were checked.
//
// Input: operations until the bytes end, each a u8 code:
//   0 register write: u16 index (below 0x200), u8 value
//   1 RAM write: u16 offset into the block area, u16 length, the bytes
//   2 a step of the model's own thread
//   3 a 16-bit write of the delivered count: u16 value
//   4 the program let go again: the interrupt bits acknowledged, unpaused
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/scsi/U320Model.h"
#include "testsupport/FuzzInput.h"

#include <string>
#include <vector>

using namespace HostKernel;
using namespace U320;

namespace {

constexpr uint32_t ramBytes = 2 * 1024 * 1024;
constexpr uint32_t blockArea = 0x100000;

class Level : public InterruptOutput {
public:
    void setLevel(bool) override {}
};

void ignore(char const*)
{
}

void write(U320Model& model, uint32_t index, uint8_t value)
{
    model.memoryWrite(U320Model::barMemory, index, 1, value);
}

// The placeholder program of a late chip, started at its first instruction.
void startProgram(U320Model& model)
{
    write(model, RegHostControl, HostPause);
    std::string image = std::string(placeholderHeaderStart) + placeholderModeDigit[1] + placeholderHeaderEnd;
    image.resize(programBytesLate, '\0');
    write(model, RegProgramAddressLow, 0);
    write(model, RegProgramAddressHigh, 0);
    for (char c : image)
        write(model, RegProgramData, uint8_t(c));
    write(model, RegProgramCounterLow, 0);
    write(model, RegProgramCounterHigh, 0);
    write(model, RegHostControl, HostInterruptEnable);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static std::vector<uint8_t> ram(ramBytes);
    std::fill(ram.begin(), ram.end(), 0);
    RamWindow window(ram.data(), ramBytes, ignore, "u320");
    Level line;
    SequencerThread idle([] {});
    U320Model model(U320Model::defaultDevice, lateRevisionFirst, 16);
    model.attach(ModelServices { window, line, idle, nullptr });
    startProgram(model);
    TestKit::FuzzInput in(data, size);
    for (uint8_t code; in.value(code);) {
        if (code == 0) {
            uint16_t index;
            uint8_t value;
            if (!in.value(index) || !in.value(value))
                break;
            write(model, index % registerCount, value);
            model.memoryRead(U320Model::barMemory, index % registerCount, 1);
        } else if (code == 1) {
            uint16_t offset, length;
            if (!in.value(offset) || !in.value(length) || !in.take(&ram[blockArea + offset], length))
                break;
        } else if (code == 2) {
            model.sequencerStep();
        } else if (code == 3) {
            uint16_t count;
            if (!in.value(count))
                break;
            model.memoryWrite(U320Model::barMemory, RegDeliveredCount, 2, count);
        } else if (code == 4) {
            write(model, RegInterruptAck, 0xFF);
            write(model, RegHostControl, HostInterruptEnable);
        }
    }
    for (int i = 0; i < 4; ++i)
        model.sequencerStep();
    return 0;
}
