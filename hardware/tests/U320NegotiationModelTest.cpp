// Transfer negotiation on the U320 model's bus: the target side's answers
// checked against the parallel bus's period-factor table, and the chip
// layer's message-phase handlers negotiating through the model's registers
// the way the interrupt handling calls them.
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/scsi/SpiNegotiator.h"
#include "hardware/scsi/U320Model.h"
#include "platform/scsi/SpiMessages.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace U320;
using HostKernel::SpiAbility;
using HostKernel::SpiAgreement;
using HostKernel::SpiNegotiator;
using HostKernel::U320Model;

namespace {

constexpr uint8_t allOptions = Spi::OptionInformationUnits | Spi::OptionDoubleTransition | Spi::OptionQuickArbitration
    | Spi::OptionRetainTraining | Spi::OptionPrecompensation;
SpiAbility const u320Disk { Spi::Factor160, 0x7F, true, true, allOptions };
SpiAbility const u160Disk { Spi::Factor80, 0x3F, true, true,
                            Spi::OptionDoubleTransition | Spi::OptionQuickArbitration };
SpiAbility const ultra2Narrow { Spi::Factor40, 0x20, false, false, 0 };
SpiAbility const ultraWide { Spi::Factor20, 0x10, true, false, 0 };

std::vector<uint8_t> ppr(uint8_t period, uint8_t offset, uint8_t width, uint8_t options)
{
    return { Spi::ExtendedPpr, period, 0, offset, width, options };
}
std::vector<uint8_t> sdtr(uint8_t period, uint8_t offset)
{
    return { Spi::ExtendedSdtr, period, offset };
}
std::vector<uint8_t> wdtr(uint8_t width)
{
    return { Spi::ExtendedWdtr, width };
}

// Megabytes a second of an agreement: transfers a second by the period
// factor's period, times the bus width.
uint32_t megabytes(SpiAgreement const& a)
{
    return Spi::megaTransfers(a.period) << a.width;
}

TEST(u320_negotiation_model, TheTargetAgreesThePeriodOffsetAndWidthTheTableAllows)
{
    constexpr uint8_t dt = Spi::OptionDoubleTransition;
    constexpr uint8_t iu = Spi::OptionInformationUnits;
    constexpr uint8_t qas = Spi::OptionQuickArbitration;
    struct Case {
        char const* what;
        SpiAbility ability;
        std::vector<uint8_t> asked;
        SpiAgreement agreed;
        uint32_t megabytes;
    };
    Case const cases[] = {
        { "320 asked of a 320 disk",
          u320Disk,
          ppr(0x08, 0xFE, 1, iu | dt | qas),
          { 0x08, 0x7F, 1, iu | dt | qas },
          320 },
        { "320 asked of a 160 disk", u160Disk, ppr(0x08, 0xFE, 1, iu | dt | qas), { 0x09, 0x3F, 1, dt | qas }, 160 },
        { "320 without units", u320Disk, ppr(0x08, 0x40, 1, dt), { 0x09, 0x40, 1, dt }, 160 },
        { "a narrow PPR drops double transition", u320Disk, ppr(0x09, 0x40, 0, dt), { 0x0A, 0x40, 0, 0 }, 40 },
        { "the reserved factor 7 of a 320 disk",
          u320Disk,
          ppr(0x07, 0x10, 1, iu | dt),
          { 0x08, 0x10, 1, iu | dt },
          320 },
        { "a PPR without offset is asynchronous", u320Disk, ppr(0x08, 0, 1, iu | dt), { 0x08, 0, 1, 0 }, 0 },
        { "SDTR stops at 40 megatransfers", u320Disk, sdtr(0x08, 0xFE), { 0x0A, 0x7F, 0, 0 }, 40 },
        { "SDTR at Ultra2", ultra2Narrow, sdtr(0x0A, 0x40), { 0x0A, 0x20, 0, 0 }, 40 },
        { "SDTR of an Ultra disk", ultraWide, sdtr(0x0A, 0x40), { 0x0C, 0x10, 0, 0 }, 20 },
        { "SDTR slower than the disk", ultraWide, sdtr(0x19, 0x08), { 0x19, 0x08, 0, 0 }, 10 },
        { "SDTR at 5 megatransfers", ultraWide, sdtr(0x32, 0x08), { 0x32, 0x08, 0, 0 }, 5 },
        { "the 30.3 ns factor", u320Disk, sdtr(0x0B, 0x08), { 0x0B, 0x08, 0, 0 }, 33 },
        { "WDTR wide", u320Disk, wdtr(1), { 0x32, 0, 1, 0 }, 10 },
        { "WDTR of a narrow disk", ultra2Narrow, wdtr(1), { 0x32, 0, 0, 0 }, 5 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        SpiAgreement agreed;
        std::vector<uint8_t> const reply = SpiNegotiator::answer(c.ability, c.asked.data(), c.asked.size(), agreed);
        EXPECT_EQ(agreed, c.agreed) << std::hex << int(agreed.period) << " " << int(agreed.offset) << " "
                                    << int(agreed.width) << " " << int(agreed.options);
        if (agreed.offset || c.asked[0] == Spi::ExtendedWdtr) {
            EXPECT_EQ(megabytes(agreed), c.megabytes);
        }
        ASSERT_GE(reply.size(), 3u);
        EXPECT_EQ(reply[0], Spi::MessageExtended);
        EXPECT_EQ(reply[1], c.asked.size());
        EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 2, reply.end())[0], c.asked[0]);
    }
}

TEST(u320_negotiation_model, MessagesTheTargetCannotTakeAreRejected)
{
    std::vector<uint8_t> const reject = { Spi::MessageReject };
    struct Case {
        char const* what;
        SpiAbility ability;
        std::vector<uint8_t> asked;
    };
    Case const cases[] = {
        { "PPR to a disk without it", ultra2Narrow, ppr(0x09, 0x10, 1, Spi::OptionDoubleTransition) },
        { "a short SDTR", u320Disk, { Spi::ExtendedSdtr, 0x0A } },
        { "a long WDTR", u320Disk, { Spi::ExtendedWdtr, 1, 0 } },
        { "an unknown code", u320Disk, { 0x02, 1 } },
        { "nothing", u320Disk, {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        SpiAgreement agreed;
        agreed.offset = 9;
        EXPECT_EQ(SpiNegotiator::answer(c.ability, c.asked.data(), c.asked.size(), agreed), reject);
        EXPECT_EQ(agreed.offset, 9) << "the agreement stays";
    }

    // On the bus: an extended message longer than any is refused at its
    // length byte, and the bytes after it are not taken as a message.
    SpiNegotiator target(u320Disk);
    target.select(true);
    target.receive(Spi::MessageExtended);
    target.receive(0xF0);
    EXPECT_EQ(target.phase(), SpiNegotiator::Phase::messageIn);
    EXPECT_EQ(target.offered(), Spi::MessageReject);
    target.receive(Spi::ExtendedSdtr);
    EXPECT_EQ(target.offered(), Spi::MessageReject);
}

// The layer's handlers against the model: a placeholder program runs, a block
// that asks for negotiation is selected with attention, and the test serves
// each message code as the interrupt handling does.
struct Dma : HostKernel::DmaWindow {
    std::vector<uint8_t> memory = std::vector<uint8_t>((controlBlockPagesMax + 1) * controlBlockRecordBytes);
    bool read(uint32_t physical, void* buffer, uint32_t length) override
    {
        uint32_t const base = uint32_t(uintptr_t(memory.data()));
        if (physical < base || physical - base > memory.size() || length > memory.size() - (physical - base))
            return false;
        std::memcpy(buffer, reinterpret_cast<uint8_t const*>(uintptr_t(physical)), length);
        return true;
    }
    bool write(uint32_t, void const*, uint32_t) override { return false; }
};

struct Line : HostKernel::InterruptOutput {
    void setLevel(bool) override {}
};

U320Model* chipModel;

uint8_t readModel(IoHandle handle, uint32_t reg)
{
    return uint8_t(chipModel->ioRead(handle.rangeIndex, reg, 1));
}
void writeModel(IoHandle handle, uint32_t reg, uint8_t value)
{
    chipModel->ioWrite(handle.rangeIndex, reg, 1, value);
}
uint32_t busAddress(OsmAdapterContext*, uint32_t, void* address)
{
    return uint32_t(uintptr_t(address));
}
void delayMicroseconds(OsmAdapterContext*, uint32_t)
{
    std::this_thread::yield();
}

constexpr uint8_t target = 3;
constexpr uint16_t blockIndex = 7;

struct Bus {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    Bus()
        : model(U320Model::defaultDevice, U320Model::defaultRevision)
        , sequencer([this] { model.sequencerStep(); })
    {
        chipModel = &model;
        model.attach(HostKernel::ModelServices { dma, line, sequencer, nullptr });
        sequencer.start();
        callbacks.GetBusAddress = busAddress;
        callbacks.DelayMicroseconds = delayMicroseconds;
        access.kind = AccessPorts;
        access.handle1.rangeIndex = U320Model::barLow;
        access.handle2.rangeIndex = U320Model::barHigh;
        access.Read8 = readModel;
        access.Write8 = writeModel;
        hw.controlBlocks = controlBlockPagesMax;
        hw.deviceId = model.deviceId();
        hw.revision = model.revisionId();
        hw.modePointerCache = ModeUnknown;
        hw.modeIndex = ModeLate;
        hw.targetCount = targetsMax;
        bindModeRecord(&hw);
        chip = Chip { &hw, &access, &callbacks, dma.memory.data() };
        record = TargetHwRecord { &hw, target, 0, &hw.targets[target], nullptr };
        request.subject = &record;
        request.function = FunctionCommand;
        request.index = blockIndex;
    }
    ~Bus()
    {
        sequencer.stop();
        chipModel = nullptr;
    }

    // The layer wants what the limits allow, and double transition when asked.
    void want(TransferSettings limits)
    {
        TargetSettings& s = hw.targets[target];
        s.selector[1] = SetLimits;
        s.selector[2] = SetLimits;
        s.set[SetLimits] = limits;
    }

    // Loads the late placeholder program and starts it with one block that
    // negotiates waiting first.
    void start()
    {
        std::ifstream in(std::string(U320_PROGRAM_DIR) + "/u320-mode2.seq", std::ios::binary);
        std::vector<uint8_t> const image { std::istreambuf_iterator<char>(in), {} };
        ASSERT_EQ(image.size(), programBytesLate);
        writeHostControl(chip, HostPause);
        ASSERT_EQ(loadSequencerProgram(chip, image.data(), programBytesLate, loaderStubLate.bytes, loaderStubBytes), 0);
        setModePointer(chip, ModeConfig);
        write8(chip, RegPageLow, uint8_t(blockIndex));
        write8(chip, RegPageHigh, 0);
        uint8_t block[controlBlockRecordBytes] = {};
        block[CbTargetLink + 1] = LinkNoneHigh;
        block[CbQueueLink + 1] = LinkNoneHigh;
        block[CbMessageControl] = MessageUntaggedNegotiate;
        block[CbCommandLength] = 6; // TEST UNIT READY
        block[CbDataMode] = DataModeNone;
        block[CbTargetB] = target;
        for (uint32_t i = 0; i < controlBlockRecordBytes; ++i)
            write8(chip, RegPageBytes + i, block[i]);
        for (uint32_t reg :
             { uint32_t(RegWaitingHeadLow), uint32_t(RegWaitingTailLow), uint32_t(RegTargetTails + 2 * target) }) {
            write8(chip, reg, uint8_t(blockIndex));
            write8(chip, reg + 1, 0);
        }
        restartAt(chip, programOrigin);
        writeHostControl(chip, HostInterruptEnable);
    }

    // Serves the message codes until the block goes on to its command (on a
    // bus without disks its selection then times out); the codes served.
    std::vector<uint8_t> negotiate()
    {
        std::vector<uint8_t> codes;
        constexpr uint32_t pollsMax = 20000; // a silent chip ends the test, not the machine
        for (uint32_t served = 0, polls = 0; served < 16 && polls < pollsMax; ++polls) {
            uint8_t const status = read8(chip, RegInterruptStatus);
            if (status & InterruptScsi)
                return codes;
            if (!(status & InterruptSequencer)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ++served;
            uint8_t const code = read8(chip, RegSequencerCode);
            codes.push_back(code);
            setModePointer(chip, ModeConfig);
            if (!handleMessagePhase(chip, &request, code))
                return codes;
            write8(chip, RegInterruptAck, InterruptSequencer);
            writeHostControl(chip, HostInterruptEnable);
        }
        return codes;
    }

    U320Model model;
    Dma dma;
    Line line;
    HostKernel::SequencerThread sequencer;
    OsmCallbacks callbacks {};
    RegisterAccess access {};
    HwContext hw {};
    Chip chip {};
    TargetHwRecord record {};
    IoRequest request {};
};

bool same(TransferSettings const& a, TransferSettings const& b)
{
    return a.period == b.period && a.offset == b.offset && a.options == b.options && a.flags == b.flags;
}

TEST(u320_negotiation_model, TheLayerNegotiatesWithEachKindOfTargetThroughTheModel)
{
    constexpr uint8_t dt = OptionDoubleTransition;
    constexpr uint8_t qas = OptionQuickArbitration;
    struct Case {
        char const* what;
        SpiAbility ability;
        TransferSettings limits; // what the layer may use
        std::vector<uint8_t> codes;
        TransferSettings agreed;
    };
    Case const cases[] = {
        { "PPR with double transition",
          u160Disk,
          { 0x09, 0x7F, dt | qas, SettingsWide },
          { CodeNegotiation, CodeExtendedMessageIn },
          { 0x09, 0x3F, dt | qas, SettingsWide } },
        { "PPR rejected: WDTR, then SDTR",
          ultraWide,
          { 0x09, 0x7F, dt, SettingsWide },
          { CodeNegotiation, CodeExtendedMessageIn, CodeExtendedMessageIn },
          { 0x0C, 0x10, 0, SettingsWide } },
        { "a narrow target answers WDTR narrow",
          ultra2Narrow,
          { 0x0A, 0x7F, 0, SettingsWide },
          { CodeNegotiation, CodeExtendedMessageIn, CodeExtendedMessageIn },
          { 0x0A, 0x20, 0, 0 } },
        { "SDTR alone when the layer wants no wide transfers",
          u160Disk,
          { 0x0C, 0x08, 0, 0 },
          { CodeNegotiation, CodeExtendedMessageIn },
          { 0x0C, 0x08, 0, 0 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bus bus;
        bus.model.setTargetAbility(target, c.ability);
        bus.want(c.limits);
        bus.start();
        EXPECT_EQ(bus.negotiate(), c.codes);
        // The program went on to the command: no disk answers its selection.
        setModePointer(bus.chip, ModeConfig);
        EXPECT_EQ(read8(bus.chip, RegBusEvents) & BusEventSelectionTimeout, BusEventSelectionTimeout);

        TargetSettings const& s = bus.hw.targets[target];
        EXPECT_TRUE(same(s.set[SetChip], c.agreed))
            << std::hex << int(s.set[SetChip].period) << " " << int(s.set[SetChip].offset) << " "
            << int(s.set[SetChip].options) << " " << int(s.set[SetChip].flags);
        EXPECT_TRUE(same(s.set[SetNegotiated], c.agreed)) << "the negotiation completed";
        EXPECT_EQ(bus.request.messageState, MessageIdle);
        SpiAgreement const agreement = bus.model.targetAgreement(target);
        EXPECT_EQ(agreement.period, c.agreed.period);
        EXPECT_EQ(agreement.offset, c.agreed.offset);
        EXPECT_EQ(agreement.width, c.agreed.flags & SettingsWide);
        EXPECT_EQ(agreement.options, c.agreed.options);
        // The chip's transfer table holds the agreement.
        EXPECT_EQ(read8(bus.chip, RegTransferPeriod), c.agreed.period);
        EXPECT_EQ(read8(bus.chip, RegTransferOffset), c.agreed.offset);
        EXPECT_EQ(read8(bus.chip, RegTransferFlags) & TransferWide, c.agreed.flags & SettingsWide);
    }
}

}
