// The faults a test injects into the U160 model, in modes of each kind: what
// the program's stop shows the layer (the SCSI event, the slot it names, the
// sequencer code), whether the command's data moved, and what the target does
// once the sequencer goes on.
#include "hardware/qemu/QemuProcess.h"
#include "hardware/tests/FaultPlanModel.h"
#include "hardware/tests/U160OnBus.h"

#include <fstream>
#include <iterator>

using namespace HostKernel;
using namespace HostKernel::U160Testing;

namespace {

constexpr uint32_t sectorBytes = 512;
constexpr uint32_t dataAt = 0x300000;

using Fault = U160Model::Fault;
using Bus = U160OnBus<FaultPlanModel<U160Model>>;

std::vector<uint8_t> read10(uint32_t first)
{
    return { 0x28, 0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8), uint8_t(first), 0, 0, 1, 0 };
}

std::vector<uint8_t> fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// What the host does after a SCSI stop: the events cleared, the interrupt
// taken, the sequencer let go on.
void goOn(Bus& bus, uint8_t events)
{
    bus.set(RegScsiEvent, events);
    bus.set(RegInterruptAck, InterruptScsi | InterruptSequencer);
    bus.run();
}

}

TEST(U160FaultModel, InjectedFaultsStopTheProgramAsTheLayerExpects)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    enum class Then { nothing, targetLeaves, blockRuns };
    struct Case {
        char const* what;
        U160Model::Injection injection;
        uint8_t stop; // interrupt status bits beside the code
        uint8_t event; // register 0x0C, or 0 for a sequencer code
        bool dataMoved;
        Then then;
    } const cases[] = {
        { "selection time-out",
          { Fault::selectionTimeout, 0, true },
          InterruptScsi,
          ScsiSelectionTimeout,
          false,
          Then::nothing },
        { "bus free before", { Fault::busFree, 0, false }, InterruptScsi, ScsiBusFree, false, Then::nothing },
        { "bus free after", { Fault::busFree, 0, true }, InterruptScsi, ScsiBusFree, true, Then::nothing },
        { "bus reset before", { Fault::busReset, 0, false }, InterruptScsi, ScsiBusReset, false, Then::nothing },
        { "bus reset after", { Fault::busReset, 0, true }, InterruptScsi, ScsiBusReset, true, Then::nothing },
        { "parity error", { Fault::parityError, 0, false }, InterruptScsi, ScsiParityError, false, Then::targetLeaves },
        { "sequencer code before",
          { Fault::sequencerCode, CodeSendMessage, false },
          uint8_t(InterruptSequencer | CodeSendMessage),
          0,
          false,
          Then::blockRuns },
        { "sequencer code after",
          { Fault::sequencerCode, CodeSendMessage, true },
          uint8_t(InterruptSequencer | CodeSendMessage),
          0,
          true,
          Then::targetLeaves },
    };
    for (uint8_t mode : { Mode0, Mode4, Mode7 }) {
        SCOPED_TRACE(int(mode));
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(3 + mode));
        std::vector<uint8_t> const disk = fileBytes(image);
        Bus bus(mode, qemu, image);
        ASSERT_TRUE(bus.machine);
        bus.start();
        ModeRegisters const& r = bus.variables();
        // The power-on unit attention ends the first command in status phase.
        uint8_t slot = 0;
        bus.post(slot, { 0, 0, 0, 0, 0, 0 }, {});
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeStatus) << MachineTest::logText();
        bus.reg(RegScsiData);
        goOn(bus, ScsiBusFree);

        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            ++slot;
            std::memset(bus.ram(dataAt), 0, sectorBytes);
            bus.model->plan(c.injection);
            bus.post(slot, read10(slot), { { dataAt, sectorBytes } });
            uint8_t const status = bus.waitFor(InterruptScsi | InterruptSequencer);
            EXPECT_EQ(status & (InterruptScsi | InterruptSequencer | InterruptCodeMask), c.stop);
            if (c.event) {
                EXPECT_EQ(bus.reg(RegScsiEvent) & (c.event | ScsiBusFree), c.event);
            }
            // The slot the layer looks at for this stop.
            if (c.event == ScsiSelectionTimeout) {
                EXPECT_EQ(bus.reg(r.selectingSlot), slot);
            } else if (c.event != ScsiBusReset) {
                EXPECT_EQ(bus.reg(r.activeSlot), slot);
            }
            EXPECT_EQ(std::equal(bus.ram(dataAt), bus.ram(dataAt) + sectorBytes, disk.begin() + slot * sectorBytes),
                      c.dataMoved);
            goOn(bus, c.event);
            if (c.then == Then::targetLeaves) {
                EXPECT_EQ(bus.waitFor(InterruptScsi) & InterruptScsi, InterruptScsi);
                EXPECT_EQ(bus.reg(RegScsiEvent) & ScsiBusFree, ScsiBusFree);
                EXPECT_EQ(bus.reg(r.activeSlot), slot);
                goOn(bus, ScsiBusFree);
            } else if (c.then == Then::blockRuns) {
                EXPECT_EQ(bus.nextCompletion(), slot);
                EXPECT_TRUE(
                    std::equal(bus.ram(dataAt), bus.ram(dataAt) + sectorBytes, disk.begin() + slot * sectorBytes));
            }
        }

        // Afterwards the chip works: a read completes into the ring.
        ++slot;
        bus.post(slot, read10(slot), { { dataAt, sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), slot);
        EXPECT_TRUE(std::equal(bus.ram(dataAt), bus.ram(dataAt) + sectorBytes, disk.begin() + slot * sectorBytes));

        // A reset from another initiator while the bus is idle.
        bus.model->injectNow({ Fault::busReset, 0, false });
        EXPECT_EQ(bus.waitFor(InterruptScsi) & InterruptScsi, InterruptScsi);
        EXPECT_EQ(bus.reg(RegScsiEvent) & ScsiBusReset, ScsiBusReset);
        goOn(bus, ScsiBusReset);
    }
}
