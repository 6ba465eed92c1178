// Feeds the host's OHCI model register writes, context programs and receive
// buffers in its RAM, requests of remote nodes and bus changes from outside
// bytes; the model keeps its DMA inside the RAM it was given.
//
// Input: operations until the bytes end, each a u8 code:
//   0 register write: u16 offset, u32 value
//   1 RAM write: u16 offset into the program area, u16 length, the bytes
//   2 a step of the model's own thread
//   3 a remote node's request: u8 PHY, u8 tcode, u16 offset high, u32 offset low, u16 length
//   4 the bus: u8 0 reset, 1 a node added, 2 the first node removed
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/ieee1394/OhciModel.h"
#include "testsupport/FuzzInput.h"

#include <cassert>
#include <vector>

using namespace HostKernel;

namespace {

constexpr uint32_t ramBytes = 2 * 1024 * 1024;
constexpr uint32_t programArea = 0x100000;
constexpr uint32_t guardBytes = 0x1000; // below the DMA window: nothing may land there

class Level : public InterruptOutput {
public:
    void setLevel(bool) override {}
};

void ignore(char const*)
{
}

Ieee1394NodeSetup node(uint64_t guid)
{
    Ieee1394NodeSetup setup;
    setup.guid = guid;
    setup.units.push_back({ 0x00609E, 0x010483, { 0x3800609E } });
    return setup;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static std::vector<uint8_t> ram(ramBytes);
    std::fill(ram.begin(), ram.end(), 0);
    RamWindow window(ram.data(), ramBytes, ignore, "ohci");
    Level line;
    SequencerThread idle([] {});
    OhciModel model({ node(0x0001A30000000001ull) });
    model.attach(ModelServices { window, line, idle, nullptr });
    TestKit::FuzzInput in(data, size);
    uint64_t added = 2;
    for (uint8_t code; in.value(code);) {
        if (code == 0) {
            uint16_t offset;
            uint32_t value;
            if (!in.value(offset) || !in.value(value))
                break;
            model.memoryWrite(0, offset, 4, value);
            model.memoryRead(0, offset, 4);
        } else if (code == 1) {
            uint16_t offset, length;
            if (!in.value(offset) || !in.value(length) || uint32_t(offset) + length > 0x10000
                || !in.take(&ram[programArea + offset], length))
                break;
        } else if (code == 2) {
            model.sequencerStep();
        } else if (code == 3) {
            Ieee1394Packet request;
            uint8_t phy;
            uint16_t high, length;
            uint32_t low;
            if (!in.value(phy) || !in.value(request.tcode) || !in.value(high) || !in.value(low) || !in.value(length))
                break;
            request.offset = uint64_t(high) << 32 | low;
            request.dataLength = length;
            request.data.resize(length);
            request.quadlet = low;
            model.bus().toHost(phy, request);
        } else if (code == 4) {
            uint8_t kind;
            if (!in.value(kind))
                break;
            if (kind == 0)
                model.bus().reset();
            else if (kind == 1)
                model.bus().addNode(std::make_shared<Ieee1394Node>(node(added++)));
            else if (model.bus().nodeAt(0))
                model.bus().removeNode(model.bus().nodeAt(0)->guid());
        }
    }
    for (int i = 0; i < 4; ++i)
        model.sequencerStep();
    for (uint32_t i = 0; i < guardBytes; ++i)
        assert(ram[i] == 0);
    return 0;
}
