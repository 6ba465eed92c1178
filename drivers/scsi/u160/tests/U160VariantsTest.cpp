#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

std::unique_ptr<FakeAdapter> adapterOfMode(Mode mode)
{
    auto a = std::make_unique<FakeAdapter>();
    a->hw().modeIndex = mode;
    a->hw().variantIndex = variantOfMode(mode);
    EXPECT_TRUE(bindTables(&a->hw()));
    return a;
}

TEST(U160Variants, TheLiveTransferSettingTakesOneTwoOrFourWrites)
{
    struct {
        Mode mode;
        Writes writes;
    } const cases[] = {
        { Mode0, { { RegTransferSetting, 0x34 } } },
        { Mode5, { { RegTransferSetting, 0x34 }, { RegTransferSettingHigh, 0x12 } } },
        { Mode7,
          { { RegTransferSetting, 0x15 },
            { RegTransferSettingHigh, 0x34 },
            { RegTransferSetting, 0x05 },
            { RegTransferSettingHigh, 0x12 } } },
    };
    for (auto const& c : cases) {
        auto a = adapterOfMode(c.mode);
        a->hw().variantTable->loadLiveTransfer(&a->hw(), 5, 0x1234);
        EXPECT_EQ(a->chip.writes, c.writes) << int(c.mode);
    }
}

TEST(U160Variants, ClearingTheLiveSettingsOfVariantTwoTouchesItsTargetsOnly)
{
    auto a = adapterOfMode(Mode6);
    a->hw().targetCount = 8;
    a->hw().variantTable->clearLiveTransfer(&a->hw());
    Writes expected;
    for (uint8_t t = 0; t < 8; ++t)
        expected.insert(expected.end(),
                        { { RegTransferSetting, uint8_t(t | 0x10) },
                          { RegTransferSettingHigh, 0 },
                          { RegTransferSetting, t },
                          { RegTransferSettingHigh, 0 } });
    EXPECT_EQ(a->chip.writes, expected);
    a->chip.writes.clear();
    a->hw().variantTable->clearLiveTransferAlt(&a->hw());
    EXPECT_TRUE(a->chip.writes.empty());
}

TEST(U160Variants, TuningOfA788xChipIsTwoWithoutReadingTheRegister)
{
    auto a = adapterOfMode(Mode3);
    a->chip.reg[RegTuningOlder] = 0xC0;
    a->hw().chipId = 0x7887;
    EXPECT_EQ(a->hw().variantTable->readTuning(&a->hw()), 2);
    EXPECT_EQ(a->hw().variantTable->defaultTuning(&a->hw()), 2);
    EXPECT_EQ(a->chip.countReads(RegTuningOlder), 0u);
    a->hw().chipId = 0x7895;
    EXPECT_EQ(a->hw().variantTable->readTuning(&a->hw()), 3);
    EXPECT_EQ(a->hw().variantTable->defaultTuning(&a->hw()), 3);
}

// Register 0x1F answers `settledAfter` unsettled reads, then settled; the sense
// level flips at every read of register 0x18 while `changes` remain.
struct BusSense {
    uint32_t settledAfter;
    uint32_t changes;
    uint32_t senseReads = 0;
    uint32_t levelReads = 0;
    bool runaway = false;

    void attach(FakeChip& chip)
    {
        chip.readHook = [this](uint8_t reg, uint8_t& value) {
            if (reg == RegChipConfig) {
                // A loop that never ends is stopped here and reported.
                runaway = runaway || senseReads > 5000000;
                value = senseReads++ >= settledAfter || runaway ? busSettledA : 0x0D;
                return true;
            }
            if (reg == RegBusSenseLevel) {
                value = levelReads > 0 && levelReads <= changes ? uint8_t(levelReads % 2 ? busSenseLevel : 0) : 0;
                ++levelReads;
                return true;
            }
            return false;
        };
    }
};

TEST(U160Variants, WaitingForTheBusSenseEndsSettledOrAfterEightThousandChanges)
{
    struct {
        uint32_t settledAfter, changes;
        uint8_t result;
        uint32_t senseReads;
    } const cases[] = {
        { 0, 0, 0, 1 }, // settled at once
        { 8000, 100000, busSenseFailed, 8000 }, // the 8000th change ends it
        { 7999, 100000, 0, 8000 },
        { 100000000, 0, busSenseFailed, pollMax }, // neither settles nor changes
    };
    for (auto const& c : cases) {
        auto a = adapterOfMode(Mode5);
        BusSense sense { c.settledAfter, c.changes };
        sense.attach(a->chip);
        EXPECT_EQ(a->hw().variantTable->waitBusSense(&a->hw()), c.result) << c.settledAfter;
        EXPECT_EQ(sense.senseReads, c.senseReads) << c.settledAfter;
        EXPECT_FALSE(sense.runaway);
    }
    auto older = adapterOfMode(Mode0);
    EXPECT_EQ(older->hw().variantTable->waitBusSense(&older->hw()), 0);
    EXPECT_TRUE(older->chip.reads.empty());
}

TEST(U160Variants, WaitingForTheBoardPortGivesUpQuietlyAfterItsPolls)
{
    auto a = adapterOfMode(Mode4);
    a->hw().variantTable->waitPortReady(&a->hw());
    EXPECT_EQ(a->chip.countReads(RegBoardControl), pollMax);
    EXPECT_EQ(a->chip.delays, pollMax);

    auto ready = adapterOfMode(Mode4);
    ready->chip.reg[RegBoardControl] = BoardReady;
    ready->hw().variantTable->waitPortReady(&ready->hw());
    EXPECT_EQ(ready->chip.countReads(RegBoardControl), 1u);
}

}
