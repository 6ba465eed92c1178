// The U160 layer's configuration EEPROM routines against the host's chip
// model and its EEPROM part: pin by pin on variants 0 and 1, through the
// on-chip interface on variant 2. A stored-settings block (words 0 to 30
// summing to word 31) goes in and comes back, the part holds exactly it,
// writing ends disabled, and the sequencer's run state is as it was.
#include "drivers/scsi/chiplayer/SerialEeprom.h"
#include "drivers/scsi/u160/U160ConfigMemory.h"
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/scsi/U160Model.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace U160;
using HostKernel::U160Model;

namespace {

constexpr uint32_t BlockWords = 32;

struct NoRam : HostKernel::DmaWindow {
    bool read(uint32_t, void*, uint32_t) override { return false; }
    bool write(uint32_t, void const*, uint32_t) override { return false; }
};
struct Line : HostKernel::InterruptOutput {
    void setLevel(bool) override {}
};

U160Model* modelOf(IoHandle h)
{
    return reinterpret_cast<U160Model*>(uintptr_t(h.virtualAddress));
}

// The layer's adapter block wired to the model's registers.
struct Bench {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    NoRam ram;
    Line line;
    HostKernel::SequencerThread sequencer;
    std::unique_ptr<U160Model> model;
    AdapterBlock block;

    Bench(uint8_t mode, U160Model::Setup setup)
        : sequencer([] {})
        , model(std::make_unique<U160Model>(setup))
    {
        model->attach(HostKernel::ModelServices { ram, line, sequencer, nullptr });
        std::memset(&block, 0, sizeof block);
        block.moduleContext = reinterpret_cast<OsmAdapterContext*>(model.get());
        block.callbacks.DelayMicroseconds = [](OsmAdapterContext*, uint32_t) {};
        block.registers.handle.virtualAddress = uint32_t(uintptr_t(model.get()));
        block.registers.read8 = [](IoHandle h, uint32_t r) {
            return uint8_t(modelOf(h)->ioRead(U160Model::barPorts, r, 1));
        };
        block.registers.write8 = [](IoHandle h, uint32_t r, uint8_t v) {
            modelOf(h)->ioWrite(U160Model::barPorts, r, 1, v);
        };
        Hw& hw = block.hardware;
        hw.registerAccess = &block.registers;
        hw.variantIndex = variantOfMode(mode);
        hw.modeIndex = mode;
        EXPECT_TRUE(bindTables(&hw));
    }

    Hw* hw() { return &block.hardware; }
};

std::vector<uint16_t> settingsBlock(uint16_t seed)
{
    std::vector<uint16_t> w(BlockWords);
    uint16_t sum = 0;
    for (uint32_t i = 0; i + 1 < BlockWords; ++i) {
        w[i] = uint16_t(seed * 0x1021u + i * 0x0101u);
        sum = uint16_t(sum + w[i]);
    }
    w[BlockWords - 1] = sum;
    return w;
}

TEST(U160EepromModel, StoredSettingsGoInAndComeBack)
{
    struct {
        char const* name;
        uint8_t mode;
        uint16_t sizeBits; // configuration-memory word bits 8-9
        uint32_t partWords;
        uint32_t words; // what the layer counts
        uint32_t first;
    } const cases[] = {
        { "variant 0, 64 words", Mode0, 0x0100, 64, 64, 32 },
        { "variant 1, 64 words", Mode4, 0x0000, 64, 64, 0 },
        { "variant 1, 128 words", Mode5, 0x0200, 128, 128, 96 },
        { "variant 2, on-chip, 256 words", Mode7, 0x0000, 256, 256, 224 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        U160Model::Setup setup = U160Model::board(c.mode);
        setup.eepromWords = c.partWords;
        Bench b(c.mode, setup);
        b.hw()->configMemoryWord = c.sizeBits;
        chooseEepromWidth(b.hw());
        EXPECT_EQ(eepromWordCount(b.hw()), c.words);
        std::vector<uint16_t> const block = settingsBlock(c.mode);
        ASSERT_EQ(writeEepromWords(b.hw(), c.first, BlockWords, block.data()), 0u);
        for (uint32_t i = 0; i < BlockWords; ++i)
            ASSERT_EQ(b.model->eeprom().word(c.first + i), block[i]) << "word " << i;
        EXPECT_EQ(b.model->eeprom().word(c.first ? c.first - 1 : BlockWords), 0xFFFF); // nothing else written
        EXPECT_FALSE(b.model->eeprom().writeEnabled());
        std::vector<uint16_t> back(BlockWords);
        ASSERT_EQ(readEepromWords(b.hw(), back.data(), c.first, BlockWords), 0u);
        EXPECT_EQ(back, block);
        uint16_t sum = 0;
        for (uint32_t i = 0; i + 1 < BlockWords; ++i)
            sum = uint16_t(sum + back[i]);
        EXPECT_EQ(sum, back[BlockWords - 1]);
        // Words beyond the memory are refused, and nothing is written.
        uint16_t const last = b.model->eeprom().word(c.words - 1);
        uint16_t const wrapped = b.model->eeprom().word(0);
        uint16_t const other[2] = { uint16_t(~last), uint16_t(~wrapped) };
        EXPECT_EQ(writeEepromWords(b.hw(), c.words - 1, 2, other), 1u);
        EXPECT_EQ(b.model->eeprom().word(c.words - 1), last);
        EXPECT_EQ(b.model->eeprom().word(0), wrapped);
        EXPECT_EQ(readEepromWords(b.hw(), back.data(), c.words, 1), 1u);
        // The access request is dropped again (variants 0 and 1 leave 0 there).
        if (c.mode != Mode7) {
            EXPECT_EQ(b.model->ioRead(U160Model::barPorts, RegBoardControl, 1) & ~BoardReady, 0u);
        }
    }
}

TEST(U160EepromModel, NoEepromOnVariantZero)
{
    U160Model::Setup setup = U160Model::board(Mode0);
    setup.noEeprom = true;
    Bench b(Mode0, setup);
    b.hw()->configMemoryWord = 0x0100;
    chooseEepromWidth(b.hw());
    uint16_t words[4] = { 1, 2, 3, 4 };
    EXPECT_EQ(eepromWordCount(b.hw()), 0u);
    EXPECT_EQ(readEepromWords(b.hw(), words, 0, 4), 1u);
    EXPECT_EQ(writeEepromWords(b.hw(), 0, 4, words), 1u);
}

// The settings block an adapter takes at its start: from the board's address
// (device 4 of a 0x7886 board: words 0-31; a second function of a 0x789x
// board: words 32-63), read again with the other address width when the first
// read gives no valid block; a block with a wrong sum or another target count
// is not taken and leaves the settings alone.
TEST(U160EepromModel, SettingsBlockAtTheStart)
{
    // Target 0: rate 2, synchronous, tagged, wide; target 1: fast; target 2:
    // nothing. Options: termination sense, low termination, parity, bus reset
    // at start; own id 6; 16 target words.
    std::vector<uint16_t> block(BlockWords, 0);
    block[0] = 0x0002 | 0x0008 | 0x0010 | 0x0020;
    block[1] = 0x0040;
    block[17] = 0x01 | 0x04 | 0x10 | 0x40;
    block[18] = 6;
    block[19] = 16;
    auto seal = [](std::vector<uint16_t>& w) {
        uint16_t sum = 0;
        for (uint32_t i = 0; i + 1 < BlockWords; ++i)
            sum = uint16_t(sum + w[i]);
        w[BlockWords - 1] = sum;
    };
    seal(block);
    std::vector<uint16_t> wrongSum = block;
    wrongSum[BlockWords - 1] ^= 1;
    std::vector<uint16_t> eightTargets = block;
    eightTargets[19] = 8;
    seal(eightTargets);
    struct {
        char const* name;
        uint16_t chip;
        uint32_t device, function;
        uint8_t widthFirst;
        std::vector<uint16_t> const* words;
        uint32_t at;
        uint32_t answer;
    } const cases[] = {
        { "board 0x7886 in device 4", 0x7886, 4, 0, ChipLayer::EepromWidth6, &block, 0, 0 },
        { "second function of a 0x789x board", 0x7890, 6, 1, ChipLayer::EepromWidth6, &block, 32, 0 },
        { "first read with the other width", 0x7890, 6, 1, ChipLayer::EepromWidth8, &block, 32, 0 },
        { "sum off by one", 0x7890, 6, 0, ChipLayer::EepromWidth6, &wrongSum, 0, 1 },
        { "another target count", 0x7890, 6, 0, ChipLayer::EepromWidth6, &eightTargets, 0, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        U160Model::Setup setup = U160Model::board(Mode0);
        setup.eepromWords = 64;
        Bench b(Mode0, setup);
        for (uint32_t i = 0; i < BlockWords; ++i)
            b.model->eeprom().setWord(c.at + i, (*c.words)[i]);
        Hw* hw = b.hw();
        hw->chipId = c.chip;
        hw->targetCount = 16;
        hw->ownId = 7;
        hw->adapterFlags2 |= Ad2ChipResetFound; // no BIOS settings
        hw->targetSettings[2].flags = SetTagged | SetFast20Allowed;
        hw->targetSettings[2].wanted = WantedWide;
        b.block.adapterLocation[LocationDevice] = c.device;
        b.block.adapterLocation[LocationFunction] = c.function;
        hw->configAddressWidth = c.widthFirst;
        EXPECT_EQ(readConfigMemory(&b.block), c.answer);
        EXPECT_EQ(b.block.scanMask, 0xFFFFu);
        TargetSettings const& t0 = hw->targetSettings[0];
        TargetSettings const& t1 = hw->targetSettings[1];
        TargetSettings const& t2 = hw->targetSettings[2];
        if (c.answer != 0) {
            EXPECT_EQ(hw->ownId, 7);
            EXPECT_EQ(t2.flags, SetTagged | SetFast20Allowed);
            EXPECT_EQ(t2.wanted, WantedWide);
            EXPECT_EQ(hw->adapterFlags, 0);
            continue;
        }
        EXPECT_EQ(t0.wanted, 0x20 | WantedSync | WantedWide);
        EXPECT_EQ(t0.flags & (SetTagged | SetFast20Allowed), SetTagged);
        EXPECT_EQ(t1.wanted, 0);
        EXPECT_EQ(t1.flags & (SetTagged | SetFast20Allowed), SetFast20Allowed);
        EXPECT_EQ(t2.wanted, 0);
        EXPECT_EQ(t2.flags & (SetTagged | SetFast20Allowed), 0);
        EXPECT_EQ(hw->adapterFlags, AdSenseCables | AdTermLow | AdParity | AdResetRecovery);
        EXPECT_EQ(hw->ownId, 6);
    }
}

// Entry 33: the configuration area after a good read of the board's block:
// layout 0 from word 64 over the whole memory, layout 2 a 21-word area by
// the PCI device number; another layout, or no memory, names none.
TEST(U160EepromModel, ConfigurationArea)
{
    struct {
        char const* name;
        uint16_t layoutBits; // configuration-memory word bits 10-11
        uint32_t device;
        bool noEeprom;
        uint32_t answer, offset, length;
    } const cases[] = {
        { "layout 0", 0x0000, 6, false, 0, 64, 64 },
        { "layout 2, device 1", 0x0800, 1, false, 0, 192, 21 },
        { "layout 2, device 8", 0x0800, 8, false, 0, 213, 21 },
        { "layout 2, device 12", 0x0800, 12, false, 0, 234, 21 },
        { "layout 2, device 6", 0x0800, 6, false, 2, 0, 0 },
        { "layout 1", 0x0400, 6, false, 2, 0, 0 },
        { "no memory", 0x0000, 6, true, 2, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        U160Model::Setup setup = U160Model::board(Mode0);
        setup.eepromWords = 64;
        setup.noEeprom = c.noEeprom;
        Bench b(Mode0, setup);
        b.hw()->chipId = 0x7890;
        b.hw()->configMemoryWord = c.layoutBits;
        chooseEepromWidth(b.hw());
        b.block.adapterLocation[LocationDevice] = c.device;
        uint32_t offset = 99;
        uint32_t length = 99;
        EXPECT_EQ(configArea(&b.block, &offset, &length), c.answer);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(length, c.length);
    }
}

// The settings the adapter's BIOS leaves in the chip: the slot-2 block with
// its drive map, and the per-target scratch bytes initAdapter takes from them
// on each kind of variant; a chip found held in reset has none.
TEST(U160EepromModel, SettingsTheBiosLeft)
{
    for (uint8_t mode : { Mode0, Mode4 }) {
        SCOPED_TRACE(int(mode));
        Bench b(mode, U160Model::board(mode));
        Hw* hw = b.hw();
        EXPECT_FALSE(biosSettingsPresent(&b.block)) << "a fresh chip";
        uint8_t slot[32] = {};
        slot[0] = 0x12;
        slot[16] = 0x34;
        slot[14] = 0x21; // drives 0x81 and 0x82: first 1, last 2
        slot[4] = 0x03; // target 3
        slot[5] = 0x15; // target 5, value 1
        slot[12] = 0x40;
        writeBankedRegisters(hw, slot, bankBiosSettings, 0, sizeof slot);
        hw->adapterFlags2 |= Ad2ChipResetFound;
        EXPECT_FALSE(biosSettingsPresent(&b.block)) << "held in reset";
        hw->adapterFlags2 = 0;
        ASSERT_TRUE(biosSettingsPresent(&b.block));
        EXPECT_EQ(b.block.firstBiosDrive, 1u);
        EXPECT_EQ(b.block.driveCount, 2u);
        EXPECT_EQ(b.block.driveMap[0].target, 3u);
        EXPECT_EQ(b.block.driveMap[1].target, 5u);
        EXPECT_EQ(b.block.driveMap[1].value, 1u);
        EXPECT_EQ(b.block.biosFlags, 0x01u | 0x02u);

        // Target 1: rate bits 0x30 with offset 5; target 2: nothing; fast
        // bit of target 1, tagged queuing off for target 2; offsets (newer
        // variants) 0x0C for target 1.
        uint8_t scratch[20] = {};
        scratch[1] = 0x35;
        scratch[16] = 0x02;
        scratch[18] = 0x04;
        writeScratch(hw, 0, sizeof scratch, scratch);
        uint8_t offsets[16] = {};
        offsets[1] = 0x0C;
        writeScratch(hw, 64, sizeof offsets, offsets);
        hw->adapterFlags = AdResetRecovery;
        for (TargetSettings& s : hw->targetSettings)
            s.flags = SetRenegotiate | SetWideInForce;
        takeBiosSettings(&b.block);
        TargetSettings const& t1 = hw->targetSettings[1];
        TargetSettings const& t2 = hw->targetSettings[2];
        EXPECT_EQ(t1.flags & SetSyncInForce, SetSyncInForce);
        EXPECT_EQ(t1.flags & (SetTagged | SetFast20Allowed), SetTagged | SetFast20Allowed);
        EXPECT_EQ(t2.flags & (SetTagged | SetFast20Allowed | SetSyncInForce), 0);
        for (TargetSettings const& s : hw->targetSettings)
            EXPECT_EQ(s.flags & (SetRenegotiate | SetWideInForce), 0);
        EXPECT_EQ(hw->adapterFlags, AdRescan);
        if (mode == Mode0) {
            EXPECT_EQ(t1.wanted, 0x31);
        } else {
            EXPECT_EQ(t1.wanted, 0x01);
            EXPECT_EQ(t1.rateCode, 0x35);
            EXPECT_EQ(t1.maxOffset, 0x0C);
            EXPECT_EQ(t1.current, 0x0C35);
            EXPECT_EQ(t1.flags & SetPprAllowed, 0) << "single transition";
            EXPECT_EQ(t2.flags & SetPprAllowed, SetPprAllowed);
            EXPECT_EQ(t2.current, 0);
        }
    }
}

}
