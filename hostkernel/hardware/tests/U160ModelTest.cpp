// The host's U160 chip model at register level, one board per sequencer mode:
// its PCI identity and device configuration word, program load and read-back,
// the placeholder program's part at the delay and idle entries (and silence
// for any other program), pause and reset, the slot window and the SCSI events
// and sense registers the chip's start reads.
#include "hostkernel/hardware/U160Model.h"
#include "hostkernel/hardware/SequencerThread.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace U160;
using HostKernel::U160Model;

namespace {

struct NoRam : HostKernel::DmaWindow {
    bool read(uint32_t, void*, uint32_t) override { return false; }
    bool write(uint32_t, void const*, uint32_t) override { return false; }
};

struct Line : HostKernel::InterruptOutput {
    bool level = false;
    void setLevel(bool asserted) override { level = asserted; }
};

// Its read-back of one program byte differs from what it holds.
class MisreadingModel : public U160Model {
public:
    MisreadingModel(Setup const& setup, uint32_t address)
        : U160Model(setup)
        , m_address(address)
    {
    }

protected:
    uint8_t programReadBack(uint32_t address, uint8_t stored) override
    {
        return address == m_address ? uint8_t(stored ^ 0x5A) : stored;
    }

private:
    uint32_t m_address;
};

std::vector<uint8_t> placeholder(uint8_t mode)
{
    std::string const header = std::string(PlaceholderHeaderStart) + char('0' + mode) + PlaceholderHeaderEnd;
    std::vector<uint8_t> bytes(ProgramBytes[mode]);
    std::memcpy(bytes.data(), header.data(), header.size());
    return bytes;
}

// The model with a sequencer thread that never starts: the test runs its steps
// itself, so what the program does after an unpause is seen step by step.
struct Bench {
    explicit Bench(U160Model::Setup const& setup)
        : Bench(std::make_unique<U160Model>(setup))
    {
    }
    explicit Bench(std::unique_ptr<U160Model> made)
        : model(std::move(made))
        , sequencer([] {})
    {
        model->attach(HostKernel::ModelServices { ram, line, sequencer, nullptr });
    }

    uint8_t reg(uint32_t index) { return uint8_t(model->ioRead(U160Model::barPorts, index, 1)); }
    void set(uint32_t index, uint8_t value) { model->ioWrite(U160Model::barPorts, index, 1, value); }
    void programAt(uint32_t entry)
    {
        set(RegSequencerAddressLow, instructionLow(entry));
        set(RegSequencerAddressHigh, instructionHigh(entry));
    }
    bool paused() { return reg(RegHostControl) & HostPause; }

    // The load as the layer makes it; the read-back's first differing byte, or -1.
    int load(std::vector<uint8_t> const& program)
    {
        uint8_t const saved = reg(RegSequencerControl);
        set(RegSequencerControl, SequencerLoad);
        programAt(0);
        for (uint8_t byte : program)
            set(RegSequencerProgram, byte);
        set(RegSequencerControl, SequencerLoadRelease);
        set(RegSequencerControl, SequencerLoad);
        programAt(0);
        int differs = -1;
        for (uint32_t i = 0; i < program.size(); ++i)
            if (reg(RegSequencerProgram) != program[i] && differs < 0)
                differs = int(i);
        set(RegSequencerControl, SequencerLoadRelease);
        set(RegSequencerControl, saved);
        return differs;
    }

    // A pass of the sequencer-timed delay with this count in the mode's registers.
    void runDelay(uint16_t count)
    {
        uint8_t const enable = reg(RegHostControl) & HostInterruptEnable;
        set(RegHostControl, uint8_t(enable | HostPause));
        uint8_t const first = ModeRegisterTable[model->mode()].delayCount;
        set(first, uint8_t(count));
        set(first + 1, uint8_t(count >> 8));
        programAt(EntryDelay);
        set(RegHostControl, enable);
        model->sequencerStep();
    }

    NoRam ram;
    Line line;
    std::unique_ptr<U160Model> model;
    HostKernel::SequencerThread sequencer;
};

TEST(U160Model, EachBoardHasItsVariantsIdsAndConfigurationWord)
{
    struct Case {
        uint8_t mode;
        uint16_t vendor;
        uint8_t variant;
    };
    Case const cases[] = { { Mode0, VendorOlder, Variant0 }, { Mode3, VendorOlder, Variant0 },
                           { Mode4, VendorNewer, Variant1 }, { Mode5, VendorNewer, Variant1 },
                           { Mode6, VendorNewer, Variant2 }, { Mode7, VendorNewer, Variant2 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        U160Model::Setup const setup = U160Model::board(c.mode);
        Bench bench(setup);
        U160Model& model = *bench.model;
        EXPECT_EQ(model.mode(), c.mode);
        EXPECT_EQ(model.variant(), c.variant);
        EXPECT_EQ(model.vendorId(), c.vendor);
        EXPECT_EQ(variantOfMode(c.mode), c.variant);
        uint32_t const id = pciId(model.vendorId(), model.deviceId());
        uint32_t const classes[] = { IdClass789x & IdClassMask789x, IdClassVariant1, IdClassVariant2 };
        uint32_t const masks[] = { IdClassMask789x, IdClassMaskNewer, IdClassMaskNewer };
        EXPECT_EQ(id & masks[c.variant], classes[c.variant]);
        EXPECT_EQ(model.classCode(), HostKernel::DeviceModel::scsiStorageClass);
        EXPECT_EQ(model.programMemory().size(), ProgramMemoryBytes[c.variant]);
        // The bit that offers on-chip slots: PCI dword 0x40 on variant 0,
        // register 0x84 on the others (whose dword 0x40 is a plain one).
        uint32_t const word = c.variant == Variant0 ? model.configRead(PciDeviceConfig) : bench.reg(RegDeviceConfig);
        EXPECT_EQ(bool(word & ConfigBits[c.variant].slots), modeHasSlots(c.mode));
        if (c.variant != Variant0) {
            EXPECT_EQ(model.configRead(PciDeviceConfig), 0u);
            model.configWrite(PciDeviceConfig, DeviceConfigBit6);
            EXPECT_EQ(model.configRead(PciDeviceConfig), DeviceConfigBit6);
        }
    }
    // A vendor-0x9004 chip outside the 0x789x family runs mode 3 whatever its word says.
    U160Model::Setup other = U160Model::board(Mode0);
    other.device = 0x7880;
    EXPECT_EQ(U160Model(other).mode(), Mode3);
}

TEST(U160Model, ItsPlaceholderAnswersAtTheDelayAndWaitsAtIdle)
{
    for (uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        Bench bench(U160Model::board(mode));
        EXPECT_EQ(bench.reg(RegHostControl), HostChipReset | HostPause); // power-on
        bench.set(RegHostControl, HostPause);
        EXPECT_EQ(bench.load(placeholder(mode)), -1);
        std::vector<uint8_t> const held = bench.model->programMemory();
        EXPECT_TRUE(std::equal(held.begin(), held.begin() + ProgramBytes[mode], placeholder(mode).begin()));

        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        bench.runDelay(DelayUnits[variantOfMode(mode)]);
        EXPECT_TRUE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptSequencer | U160Model::delayDoneCode);
        EXPECT_TRUE(bench.line.level);
        EXPECT_EQ(bench.model->delaysRun(), 1u);
        EXPECT_EQ(bench.model->lastDelayCount(), DelayUnits[variantOfMode(mode)]);
        // A pending cause keeps it stopped until it is acknowledged.
        bench.programAt(EntryIdle);
        bench.set(RegHostControl, HostInterruptEnable);
        EXPECT_TRUE(bench.paused());
        bench.set(RegInterruptAck, AckSequencerAndScsi);
        EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
        EXPECT_FALSE(bench.line.level);

        bench.set(RegSequencerControl, SequencerRun);
        bench.set(RegHostControl, HostInterruptEnable);
        bench.model->sequencerStep();
        EXPECT_FALSE(bench.paused());
        EXPECT_TRUE(bench.model->programRunning());
        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        EXPECT_TRUE(bench.paused());
        EXPECT_FALSE(bench.model->programRunning());
    }
}

TEST(U160Model, AnyOtherProgramKeepsTheSequencerSilent)
{
    struct Case {
        uint8_t mode;
        std::vector<uint8_t> program;
        uint8_t control; // register 0x60 when it is unpaused
    };
    std::vector<uint8_t> stray = placeholder(Mode5);
    stray.back() = 1;
    std::vector<uint8_t> const shorter(stray.begin(), stray.end() - 4);
    Case const cases[] = {
        { Mode0, placeholder(Mode3), 0 }, // the pair's other mode
        { Mode3, placeholder(Mode0), 0 },
        { Mode4, placeholder(Mode5), 0 },
        { Mode5, placeholder(Mode4), 0 },
        { Mode6, placeholder(Mode7), 0 },
        { Mode7, placeholder(Mode6), 0 },
        { Mode7, placeholder(Mode5), 0 }, // another variant's
        { Mode5, stray, 0 }, // a byte past the header that is not zero
        { Mode5, shorter, 0 }, // shorter, over a program seen before
        { Mode6, placeholder(Mode6), SequencerLoad }, // program memory still open
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bench bench(U160Model::board(c.mode));
        bench.set(RegHostControl, HostPause);
        // A short load leaves the end of a program seen before.
        if (c.program.size() < ProgramBytes[c.mode])
            bench.load(std::vector<uint8_t>(ProgramBytes[c.mode], 0xEE));
        EXPECT_EQ(bench.load(c.program), -1);
        bench.set(RegSequencerControl, c.control);
        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        bench.runDelay(DelayUnits[variantOfMode(c.mode)]);
        EXPECT_FALSE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
        EXPECT_EQ(bench.model->delaysRun(), 0u);
        EXPECT_FALSE(bench.model->programRunning());
    }
}

TEST(U160Model, ReadBackShowsWhatTheChipHoldsAndResetKeepsTheProgram)
{
    Bench misread(std::make_unique<MisreadingModel>(U160Model::board(Mode5), ProgramBytes[Mode5] - 1));
    misread.set(RegHostControl, HostPause);
    EXPECT_EQ(misread.load(placeholder(Mode5)), int(ProgramBytes[Mode5]) - 1);

    Bench bench(U160Model::board(Mode4));
    bench.set(RegHostControl, HostPause);
    ASSERT_EQ(bench.load(placeholder(Mode4)), -1);
    bench.set(RegScratch, 0x5A);
    bench.set(RegDeviceConfig, ConfigBits[Variant1].slots | DeviceConfigEnable);
    bench.set(RegHostControl, HostChipReset);
    EXPECT_EQ(bench.reg(RegHostControl), HostChipReset | HostPause);
    EXPECT_EQ(bench.reg(RegScratch), 0);
    EXPECT_EQ(bench.reg(RegDeviceConfig), ConfigBits[Variant1].slots | DeviceConfigEnable);
    bench.set(RegHostControl, 0);
    bench.programAt(EntryIdle);
    EXPECT_FALSE(bench.paused());
    EXPECT_TRUE(bench.model->programRunning());
    // The program port is closed while the sequencer runs.
    bench.set(RegSequencerProgram, 0x77);
    std::vector<uint8_t> const held = bench.model->programMemory();
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + ProgramBytes[Mode4], placeholder(Mode4).begin()));
}

TEST(U160Model, SlotWindowShowsTheSelectedSlotAndSmallMemoriesAlias)
{
    struct Case {
        uint32_t slots;
        bool alias127; // slot 255 is slot 127
        bool alias63;
    };
    Case const cases[] = { { 256, false, false }, { 128, true, false }, { 64, true, true } };
    uint8_t const marker[4] = { 0xDD, 0x66, 0xAA, 0x55 };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.slots);
        Bench bench(U160Model::board(Mode0, c.slots));
        bench.set(RegSlotSelect, SlotLast);
        for (uint32_t i = 0; i < 4; ++i)
            bench.set(RegSlotWindow + i, marker[i]);
        auto holdsMarker = [&](uint8_t slot) {
            bench.set(RegSlotSelect, slot);
            bool whole = true;
            for (uint32_t i = 0; i < 4; ++i)
                whole = whole && bench.reg(RegSlotWindow + i) == marker[i];
            return whole;
        };
        EXPECT_EQ(holdsMarker(127), c.alias127);
        EXPECT_EQ(holdsMarker(63), c.alias63);
        EXPECT_FALSE(holdsMarker(254));
        EXPECT_EQ(bench.reg(RegSlotSelect), 254);
    }
}

TEST(U160Model, BusResetAndSenseRegistersAnswerAsTheStartNeeds)
{
    Bench bench(U160Model::board(Mode6));
    bench.set(RegHostControl, HostInterruptEnable | HostPause);
    // A bus reset driven by the host is seen, and interrupts once enabled.
    bench.set(RegScsiSequence, 0x01);
    EXPECT_EQ(bench.reg(RegScsiEvent) & ScsiBusReset, ScsiBusReset);
    EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
    bench.set(RegScsiInterruptEnable, ScsiInterruptsEnabled);
    EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptScsi);
    EXPECT_TRUE(bench.line.level);
    bench.set(RegScsiSequence, 0);
    bench.set(RegScsiEvent, ScsiBusReset);
    EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
    EXPECT_FALSE(bench.line.level);
    // Each change of the expected phase is answered with event 0x02.
    bench.set(RegBusSignals, PhaseMessageIn);
    EXPECT_EQ(bench.reg(RegScsiEvent) & ScsiEvent02, ScsiEvent02);
    EXPECT_EQ(bench.reg(RegBusSignals), 0); // the bus stays free
    bench.set(RegScsiEvent, 0xFF);
    EXPECT_EQ(bench.reg(RegScsiEvent), 0);
    // A wide bus that has settled, a board port that is ready, a transfer reset that is done.
    bench.set(RegChipConfig, 0xC0);
    EXPECT_EQ(bench.reg(RegChipConfig), 0xC0 | ChipConfigWide | 0x08);
    EXPECT_EQ(bench.reg(RegBoardControl) & BoardReady, BoardReady);
    bench.set(RegTransferReset, TransferResetBusy);
    EXPECT_EQ(bench.reg(RegTransferReset) & TransferResetBusy, 0);
    EXPECT_EQ(bench.reg(RegChipCodeHigh) << 8 | bench.reg(RegChipCodeLow), bench.model->deviceId());
}

}
