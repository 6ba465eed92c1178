// Taking single requests back from the U160 model's program with the layer's
// mode routines: blocks posted while the program stands, one cancelled from
// the new-request queue; once the program runs, every other block completes in
// order and the cancelled one never reaches the disk.
#include "drivers/scsi/u160/U160Abort.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/tests/U160OnBus.h"
#include "runtime/tests/support/FakeKernel.h"

#include <fstream>
#include <iterator>

using namespace HostKernel;
using namespace HostKernel::U160Testing;

namespace {

constexpr uint32_t sectorBytes = 512;
constexpr uint32_t dataAt = 0x300000;
constexpr uint8_t blockCount = 5;

std::vector<uint8_t> read10(uint32_t first)
{
    return { 0x28, 0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8), uint8_t(first), 0, 0, 1, 0 };
}

std::vector<uint8_t> fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

U160Model* modelOf(IoHandle h)
{
    return reinterpret_cast<U160Model*>(uintptr_t(h.virtualAddress));
}

// The layer's records over the bus's blocks: the register access onto the
// model, a request per posted block, the slot table and descriptors.
struct Layer {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    explicit Layer(U160OnBus<U160Model>& bus, uint8_t mode)
    {
        std::memset(&adapter, 0, sizeof adapter);
        adapter.registers.handle.virtualAddress = uint32_t(uintptr_t(bus.model));
        adapter.registers.read8 = [](IoHandle h, uint32_t r) {
            return uint8_t(modelOf(h)->ioRead(U160Model::barPorts, r, 1));
        };
        adapter.registers.write8 = [](IoHandle h, uint32_t r, uint8_t v) {
            modelOf(h)->ioWrite(U160Model::barPorts, r, 1, v);
        };
        hw().registerAccess = &adapter.registers;
        hw().modeIndex = mode;
        hw().variantIndex = variantOfMode(mode);
        EXPECT_TRUE(bindTables(&hw()));
        hw().requestSlotCount = blockCount + 1;
        hw().slotTable = table;
        hw().completed.reset();
        unit = { &hw(), U160Testing::target, 0, &hw().targetSettings[U160Testing::target], nullptr };
        for (uint8_t i = 0; i <= blockCount; ++i) {
            descriptors[i] = { i, bus.blocks.blockAddress(i), bus.blocks.blockBytes(),
                               bus.ram(bus.blocks.blockAddress(i)), &descriptors[(i + 1) % (blockCount + 1)] };
            requests[i].head.kind = ChipLayer::KindCommand;
            requests[i].head.owner = &unit;
            requests[i].head.slot = i;
            requests[i].slotDescriptor = &descriptors[i];
            table[i] = i < blockCount ? &requests[i] : ChipLayer::listEnd<Req>();
        }
    }
    Layer(Layer const&) = delete;
    Hw& hw() { return adapter.hardware; }

    AdapterBlock adapter;
    TargetUnit unit;
    SlotDescriptor descriptors[blockCount + 1];
    RequestBlock requests[blockCount + 1] = {};
    Req* table[blockCount + 1];
};

}

TEST(U160AbortModel, ACancelledBlockNeverRunsAndTheOthersComplete)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    for (uint8_t mode : { Mode0, Mode4, Mode7 }) {
        SCOPED_TRACE(int(mode));
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(5 + mode));
        std::vector<uint8_t> const disk = fileBytes(image);
        U160OnBus<U160Model> bus(mode, qemu, image);
        ASSERT_TRUE(bus.machine);
        bus.start();
        // The power-on unit attention, out of the way first.
        bus.post(0, { 0, 0, 0, 0, 0, 0 }, {});
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeStatus) << MachineTest::logText();
        bus.reg(RegScsiData);
        bus.set(RegScsiEvent, ScsiBusFree);
        bus.set(RegInterruptAck, InterruptSequencer);
        bus.set(RegHostControl, HostPause);
        bus.posted = 0;
        bus.set(bus.variables().queueIn, 0);
        bus.set(bus.variables().queueOut, 0);
        bus.set(bus.variables().nextSlot, 0);
        if (modeHasSlots(mode))
            bus.setWord(bus.variables().nextFreeAddress, bus.blocks.blockAddress(0));

        // Five reads posted while the program stands, each into its own buffer.
        std::memset(bus.ram(dataAt), 0, blockCount * sectorBytes);
        for (uint8_t i = 0; i < blockCount; ++i)
            bus.post(i, read10(10 + i), { { dataAt + i * sectorBytes, sectorBytes } });
        Layer layer(bus, mode);
        layer.hw().postedCount = bus.posted;

        // The third block comes off the queue, finished with the reason.
        layer.hw().modeTable->cancelRequest(&layer.hw(), &layer.requests[2], ChipLayer::CodeAbort);
        EXPECT_EQ(layer.requests[2].state, StateTakenBack);
        EXPECT_EQ(layer.requests[2].head.completionCode, ChipLayer::CodeAbort);
        EXPECT_EQ(layer.hw().completed.head, &layer.requests[2]);
        EXPECT_EQ(bus.reg(bus.variables().queueIn), blockCount - 1);

        bus.run();
        // The four entries come in a burst: read them off the ring.
        uint8_t k = 0;
        for (uint8_t expected : { 0, 1, 3, 4 }) {
            uint8_t const* entry = bus.ram(ringAt + k++ * ringEntryBytes);
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (entry[ringPhaseOffset] != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(entry[ringSlotOffset], expected);
            EXPECT_TRUE(std::equal(bus.ram(dataAt + expected * sectorBytes),
                                   bus.ram(dataAt + (expected + 1) * sectorBytes),
                                   disk.begin() + (10 + expected) * sectorBytes));
        }
        std::vector<uint8_t> const zeros(sectorBytes, 0);
        EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), bus.ram(dataAt + 2 * sectorBytes)));
    }
}
