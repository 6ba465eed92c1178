#pragma once

// An adapter of one variant over the fake chip for the transfer-setting tests:
// mode-table slots that hold each target's transfer word and fast-20 state
// and record what is loaded, a variant table that records live loads, and a
// request of target 3.

#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <utility>
#include <vector>

namespace U160::Testing {

// What the bench's own slots hold and saw.
struct TransferRecords {
    TransferWord words[targetsMax] = {};
    bool fast20[targetsMax] = {};
    std::vector<uint8_t> loadedTargets; // setTargetTransfer, in order
    std::vector<TransferWord> loadedWords;
    std::vector<std::pair<uint8_t, TransferWord>> liveLoads; // the variant's loadLiveTransfer
};
inline TransferRecords* records = nullptr;

struct Bench {
    explicit Bench(uint8_t variant)
    {
        records = &fake;
        hw().variantIndex = variant;
        hw().targetCount = 8;
        mode.getTargetTransfer = [](Hw*, uint8_t t) { return records->words[t]; };
        mode.isFast20Enabled = [](Hw*, uint8_t t) { return records->fast20[t]; };
        mode.setTargetTransfer = [](Hw*, uint8_t t, TransferWord word) {
            records->loadedTargets.push_back(t);
            records->loadedWords.push_back(word);
            records->words[t] = word;
        };
        hw().modeTable = &mode;
        variantTable.loadLiveTransfer = [](Hw*, uint8_t t, TransferWord word) {
            records->liveLoads.emplace_back(t, word);
        };
        hw().variantTable = &variantTable;
        unit = { &hw(), 3, 0, &hw().targetSettings[3], nullptr };
        request.head.kind = ChipLayer::KindCommand;
        request.head.owner = &unit;
    }
    ~Bench() { records = nullptr; }
    Bench(Bench const&) = delete;

    Hw& hw() { return adapter.hw(); }
    FakeChip& chip() { return adapter.chip; }
    TargetSettings& target() { return hw().targetSettings[3]; }
    uint32_t hostControlWrites()
    {
        uint32_t n = 0;
        for (auto const& w : chip().writes)
            n += w.first == RegHostControl;
        return n;
    }
    // The mode's index and register map; the routine slots are the test's.
    void useMode(uint8_t index)
    {
        hw().modeIndex = index;
        hw().variantIndex = variantOfMode(index);
        mode.registerMap = modeRegisterTable[index];
    }

    FakeAdapter adapter;
    TransferRecords fake;
    ModeTable mode = {};
    VariantTable variantTable = {};
    TargetUnit unit;
    RequestBlock request = {};
};

}
