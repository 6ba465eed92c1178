#pragma once

// A U160 chip for the layer's unit tests: a register file that reads back what
// was written (and logs the writes), the transfer words the mode's routines
// hold per target, and an adapter of one variant over it with a request of
// target 3.

#include "drivers/scsi/u160/U160State.h"

#include <cstring>
#include <utility>
#include <vector>

namespace U160 {
namespace Testing {

// The chip's registers as the routines reach them, and the transfer words the
// mode's routines hold per target.
struct FakeChip {
    uint8_t registers[RegisterBytes] = {};
    TransferWord words[TargetsMax] = {};
    bool fast20[TargetsMax] = {};
    std::vector<uint8_t> loadedTargets; // setTargetTransfer, in order
    std::vector<TransferWord> loadedWords;
    uint8_t hostControlWrites = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes; // register, value
    std::vector<std::pair<uint8_t, TransferWord>> liveLoads; // the variant's loadLiveTransfer
};
inline FakeChip* chip = nullptr;

inline uint8_t readFake(IoHandle, uint32_t reg)
{
    return chip->registers[reg % RegisterBytes];
}

inline void writeFake(IoHandle, uint32_t reg, uint8_t value)
{
    if (reg == RegHostControl)
        ++chip->hostControlWrites;
    chip->registers[reg % RegisterBytes] = value;
    chip->writes.emplace_back(uint8_t(reg), value);
}

inline void loadLiveFake(Hw*, uint8_t target, TransferWord word)
{
    chip->liveLoads.emplace_back(target, word);
}

inline TransferWord getWord(Hw*, uint8_t target)
{
    return chip->words[target];
}

inline bool getFast20(Hw*, uint8_t target)
{
    return chip->fast20[target];
}

inline void setWord(Hw*, uint8_t target, TransferWord word)
{
    chip->loadedTargets.push_back(target);
    chip->loadedWords.push_back(word);
    chip->words[target] = word;
}

// An adapter of one variant over the fake chip, with a request of target 3.
struct Bench {
    explicit Bench(uint8_t variant)
    {
        chip = &fake;
        adapter.registers.read8 = readFake;
        adapter.registers.write8 = writeFake;
        hw().registerAccess = &adapter.registers;
        hw().variantIndex = variant;
        hw().targetCount = 8;
        mode.getTargetTransfer = getWord;
        mode.isFast20Enabled = getFast20;
        mode.setTargetTransfer = setWord;
        hw().modeTable = &mode;
        variantTable.loadLiveTransfer = loadLiveFake;
        hw().variantTable = &variantTable;
        unit = { &hw(), 3, 0, &hw().targetSettings[3], nullptr };
        request.kind = ChipLayer::KindCommand;
        request.owner = &unit;
    }
    ~Bench() { chip = nullptr; }
    Hw& hw() { return adapter.hardware; }
    TargetSettings& target() { return hw().targetSettings[3]; }
    // The mode's index and register map; the routine slots are the test's.
    void useMode(uint8_t index)
    {
        hw().modeIndex = index;
        hw().variantIndex = variantOfMode(index);
        mode.registerMap = ModeRegisterTable[index];
    }

    FakeChip fake;
    AdapterBlock adapter = {};
    ModeTable mode = {};
    VariantTable variantTable = {};
    TargetUnit unit;
    RequestBlock request = {};
};

}
}
