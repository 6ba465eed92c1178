// The U160 layer's configuration EEPROM routines against the host's chip
// model and its EEPROM part: pin by pin on variants 0 and 1, through the
// on-chip interface on variant 2. A stored-settings block (words 0 to 30
// summing to word 31) goes in and comes back, the part holds exactly it,
// writing ends disabled, and the sequencer's run state is as it was.
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "hardware/SequencerThread.h"
#include "hardware/U160Model.h"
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
    const struct {
        const char* name;
        uint8_t mode;
        uint16_t sizeBits; // configuration-memory word bits 8-9
        uint32_t partWords;
        uint32_t words; // what the layer counts
        uint32_t first;
    } cases[] = {
        { "variant 0, 64 words", Mode0, 0x0100, 64, 64, 32 },
        { "variant 1, 64 words", Mode4, 0x0000, 64, 64, 0 },
        { "variant 1, 128 words", Mode5, 0x0200, 128, 128, 96 },
        { "variant 2, on-chip, 256 words", Mode7, 0x0000, 256, 256, 224 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        U160Model::Setup setup = U160Model::board(c.mode);
        setup.eepromWords = c.partWords;
        Bench b(c.mode, setup);
        b.hw()->configMemoryWord = c.sizeBits;
        chooseEepromWidth(b.hw());
        EXPECT_EQ(eepromWordCount(b.hw()), c.words);
        const std::vector<uint16_t> block = settingsBlock(c.mode);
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
        const uint16_t last = b.model->eeprom().word(c.words - 1);
        const uint16_t wrapped = b.model->eeprom().word(0);
        const uint16_t other[2] = { uint16_t(~last), uint16_t(~wrapped) };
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

}
