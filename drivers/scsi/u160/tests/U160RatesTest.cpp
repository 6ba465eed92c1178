// Transfer rates of the three U160 variants: period factor and offset to the
// transfer word, the word's and the configured code's speeds and back, the
// fastest and slowest factors a target may be given (with the bus limit), and
// the adapter settings' per-target entries filled from and applied to the
// target records.
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Variants.h"
#include "drivers/scsi/u160/tests/U160TransferBench.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

bool sameEntry(SettingsTargetEntry const& a, SettingsTargetEntry const& b)
{
    return a.queueSetting == b.queueSetting && a.rawTransfer == b.rawTransfer && a.entryFlags == b.entryFlags
        && a.maxSpeed == b.maxSpeed && a.currentSpeed == b.currentSpeed && a.wantedSpeed == b.wantedSpeed
        && a.maxEntryOffset == b.maxEntryOffset && a.currentOffset == b.currentOffset
        && a.wantedOffset == b.wantedOffset && a.maxWidth == b.maxWidth && a.currentWidth == b.currentWidth
        && a.wantedWidth == b.wantedWidth && a.currentClocking == b.currentClocking
        && a.wantedClocking == b.wantedClocking;
}

TEST(U160Rates, PeriodFactorAndOffsetMakeTheTransferWord)
{
    struct Case {
        uint8_t variant;
        bool dt;
        uint8_t factor;
        uint8_t offset;
        TransferWord word;
    };
    Case const cases[] = {
        // Variant 0: the rate code of the factor; fast-20 factors reuse codes 0-2.
        { Variant0, false, 12, 15, 0x0F },
        { Variant0, false, 13, 8, 0x18 },
        { Variant0, false, 16, 8, 0x18 },
        { Variant0, false, 20, 8, 0x28 },
        { Variant0, false, 21, 8, 0x08 },
        { Variant0, false, 25, 15, 0x0F },
        { Variant0, false, 26, 15, 0x1F },
        { Variant0, false, 43, 1, 0x31 },
        { Variant0, false, 44, 1, 0x41 },
        { Variant0, false, 62, 1, 0x61 },
        { Variant0, false, 63, 1, 0x71 },
        { Variant0, false, 255, 0, 0x70 },
        { Variant0, false, 25, 0x1F, 0x0F }, // an offset past its field stays in it
        // Variants 1 and 2 single transition: offset in the high byte.
        { Variant1, false, 10, 0x7F, 0x7F13 },
        { Variant1, false, 11, 0x10, 0x1014 },
        { Variant1, false, 12, 0x10, 0x1015 },
        { Variant1, false, 13, 0x10, 0x1016 },
        { Variant1, false, 17, 0x10, 0x1017 },
        { Variant1, false, 20, 0x10, 0x1018 },
        { Variant1, false, 26, 0x10, 0x1019 },
        { Variant1, false, 38, 0x10, 0x101B },
        { Variant1, false, 44, 0x10, 0x101C },
        { Variant2, false, 9, 0x20, 0x2013 },
        { Variant1, false, 10, 0xFF, 0x7F13 },
        // Variant 2 double transition.
        { Variant2, true, 9, 0x20, 0x2042 },
        { Variant2, true, 10, 0x20, 0x2043 },
        { Variant2, true, 12, 0x20, 0x2045 },
        { Variant2, true, 16, 0x20, 0x2046 },
        { Variant2, true, 19, 0x20, 0x2047 },
        { Variant2, true, 20, 0x20, 0x2048 },
        { Variant2, true, 200, 0, 0x0048 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(encodeTransferWord(c.variant, c.dt, c.factor, c.offset), c.word)
            << int(c.variant) << " " << c.dt << " " << int(c.factor) << " " << int(c.offset);

    // The variant-2 routine encodes DT only under the target's DT conditions.
    Bench bench(Variant2);
    bench.hw().targetSettings[5].rateCode = 0x42;
    EXPECT_EQ(encodeTransfer2(&bench.hw(), 5, 9, 0x10), 0x1013);
    bench.hw().targetSettings[5].flags2 = Set2DtClocking;
    EXPECT_EQ(encodeTransfer2(&bench.hw(), 5, 9, 0x10), 0x1042);
    bench.hw().targetSettings[5].rateCode = 0x52; // single transition only
    EXPECT_EQ(encodeTransfer2(&bench.hw(), 5, 9, 0x10), 0x1013);
}

TEST(U160Rates, SpeedsOfCodesAndCodesOfSpeeds)
{
    // Every code of the tables decodes to its speed and that speed encodes to it.
    struct Row {
        uint8_t code;
        uint16_t speed;
    };
    Row const older[] = { { 0, 100 }, { 1, 80 }, { 2, 67 }, { 3, 57 }, { 4, 50 }, { 5, 44 }, { 6, 40 }, { 7, 36 } };
    for (Row const& row : older) {
        EXPECT_EQ(speedOfOlder(row.code, false), row.speed) << int(row.code);
        EXPECT_EQ(speedCodeOlder(row.speed), row.code) << row.speed;
    }
    Row const older20[] = { { 0, 200 }, { 1, 160 }, { 2, 133 }, { 3, 36 }, { 7, 36 } };
    for (Row const& row : older20)
        EXPECT_EQ(speedOfOlder(row.code, true), row.speed) << int(row.code);
    Row const single[] = { { 0x13, 400 }, { 0x14, 267 }, { 0x15, 200 }, { 0x16, 160 }, { 0x17, 133 },
                           { 0x18, 100 }, { 0x19, 80 },  { 0x1A, 67 },  { 0x1B, 57 },  { 0x1C, 50 } };
    for (Row const& row : single) {
        EXPECT_EQ(speedOfVariant1(row.code), row.speed) << int(row.code);
        EXPECT_EQ(speedOfVariant1(uint8_t(row.code | transferWide)), row.speed) << int(row.code);
        EXPECT_EQ(speedOfVariant2(row.code), row.speed) << int(row.code);
        EXPECT_EQ(speedCodeSingle(row.speed), row.code) << row.speed;
    }
    Row const dt[] = { { 0x42, 800 }, { 0x43, 400 }, { 0x44, 267 }, { 0x45, 200 },
                       { 0x46, 160 }, { 0x47, 133 }, { 0x48, 100 } };
    for (Row const& row : dt) {
        EXPECT_EQ(speedOfVariant2(row.code), row.speed) << int(row.code);
        EXPECT_EQ(speedOfVariant2(uint8_t(row.code | transferWide)), row.speed) << int(row.code);
        EXPECT_EQ(speedCodeDt(row.speed), row.code) << row.speed;
    }

    // Codes outside the tables, and speeds between and below the steps.
    EXPECT_EQ(speedOfVariant1(0x12), slowestSpeedNewer);
    EXPECT_EQ(speedOfVariant1(0x42), slowestSpeedNewer);
    EXPECT_EQ(speedOfVariant2(0x1D), slowestSpeedNewer);
    EXPECT_EQ(speedOfVariant2(0x41), 100); // DT with a nibble outside the table
    struct Step {
        uint16_t speed;
        uint8_t older;
        uint8_t single;
        uint8_t dt;
    };
    Step const steps[] = {
        { 1000, 0, 0x13, 0x42 }, { 799, 0, 0x13, 0x43 }, { 399, 0, 0x14, 0x44 }, { 266, 0, 0x15, 0x45 },
        { 199, 1, 0x16, 0x46 },  { 159, 2, 0x17, 0x47 }, { 132, 0, 0x18, 0x48 }, { 99, 1, 0x19, 0 },
        { 79, 2, 0x1A, 0 },      { 66, 3, 0x1B, 0 },     { 56, 4, 0x1C, 0 },     { 49, 5, 0, 0 },
        { 43, 6, 0, 0 },         { 39, 7, 0, 0 },        { 35, 0, 0, 0 },        { 0, 0, 0, 0 },
    };
    for (Step const& s : steps) {
        EXPECT_EQ(speedCodeOlder(s.speed), s.older) << s.speed;
        EXPECT_EQ(speedCodeSingle(s.speed), s.single) << s.speed;
        EXPECT_EQ(speedCodeDt(s.speed), s.dt) << s.speed;
    }

    // The settings' words: variant 0's `wanted` byte, variants 1 and 2's transfer word.
    EXPECT_EQ(wantedOfSpeed(200, 8, wideBusBits), 0x81);
    EXPECT_EQ(wantedOfSpeed(80, 0, narrowBusBits), 0x10);
    EXPECT_EQ(wantedOfSpeed(36, 15, narrowBusBits), 0x71);
    EXPECT_EQ(wordOfSpeed(400, 0x7F, wideBusBits, false), 0x7F93);
    EXPECT_EQ(wordOfSpeed(800, 0x20, narrowBusBits, true), 0x2042);
    EXPECT_EQ(wordOfSpeed(100, 0xFF, narrowBusBits, true), 0x7F48);
}

TEST(U160Rates, FastestAndSlowestFactorPerVariant)
{
    struct Case {
        uint8_t variant;
        uint8_t wanted;
        uint16_t flags;
        uint8_t rateCode;
        uint16_t flags2;
        uint8_t reg0d;
        uint8_t reg1f;
        uint8_t fastest;
        uint16_t slowest;
        uint16_t flags2After;
    };
    Case const cases[] = {
        { Variant0, 0x00, 0, 0, 0, 0, 0, 25, 68, 0 },
        { Variant0, 0x30, 0, 0, 0, 0, 0, 43, 68, 0 },
        { Variant0, 0x40, 0, 0, 0, 0, 0, 50, 68, 0 },
        { Variant0, 0x70, 0, 0, 0, 0, 0, 68, 68, 0 },
        { Variant0, 0x00, SetFast20Allowed, 0, 0, 0, 0, 12, 68, 0 },
        { Variant0, 0x10, SetFast20Allowed, 0, 0, 0, 0, 16, 68, 0 },
        { Variant0, 0x30, SetFast20Allowed, 0, 0, 0, 0, 19, 68, 0 },
        { Variant0, 0x40, SetFast20Allowed, 0, 0, 0, 0, 25, 68, 0 },
        { Variant0, 0x00, SetFast20Allowed, 0, 0, busLimitBit, 0, 12, 68, 0 }, // no bus limit on variant 0
        { Variant1, 0, 0, 0x13, 0, 0, 0, 10, 50, 0 },
        { Variant1, 0, 0, 0x93, 0, 0, 0, 10, 50, 0 }, // the wide bit beside the code
        { Variant1, 0, 0, 0x13, 0, busLimitBit, 0, 12, 50, 0 },
        { Variant1, 0, 0, 0x14, 0, 0, chipConfigLimitBit, 12, 50, 0 },
        { Variant1, 0, 0, 0x16, 0, busLimitBit, 0, 16, 50, 0 },
        { Variant1, 0, 0, 0x1C, 0, 0, 0, 50, 50, 0 },
        { Variant1, 0, 0, 0x12, 0, 0, 0, 25, 50, 0 },
        { Variant1, 0, 0, 0x42, 0, 0, 0, 25, 50, 0 },
        { Variant2, 0, 0, 0x42, Set2DtClocking, 0, 0, 9, 100, Set2DtClocking },
        { Variant2, 0, 0, 0xC3, Set2DtClocking, 0, 0, 10, 100, Set2DtClocking },
        { Variant2, 0, 0, 0x46, Set2DtClocking, busLimitBit, 0, 16, 100, Set2DtClocking },
        { Variant2, 0, 0, 0x42, Set2DtClocking, 0, chipConfigLimitBit, 12, 100, 0 }, // no DT for it
        { Variant2, 0, 0, 0x48, Set2DtClocking, 0, 0, 25, 100, Set2DtClocking },
        { Variant2, 0, 0, 0x42, 0, 0, 0, 10, 50, 0 }, // DT not in force: read as 0x52 → 0x13
        { Variant2, 0, 0, 0x03, 0, 0, 0, 10, 50, 0 }, // below the table: 0x13
        { Variant2, 0, 0, 0x08, 0, 0, 0, 25, 50, 0 },
        { Variant2, 0, 0, 0x53, Set2DtClocking, busLimitBit, 0, 12, 50, Set2DtClocking },
    };
    uint8_t (*const fastest[])(Hw*, Req*) = { fastestPeriodFactor0, fastestPeriodFactor1, fastestPeriodFactor2 };
    uint16_t (*const slowest[])(Hw*, uint8_t) = { slowestPeriodFactor0, slowestPeriodFactor1, slowestPeriodFactor2 };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.variant) << " wanted " << int(c.wanted) << " code "
                                        << int(c.rateCode));
        Bench bench(c.variant);
        bench.target() = { c.flags, c.wanted, c.rateCode, 0x7F, c.rateCode, 0x7F, c.flags2, 0 };
        bench.chip().reg[regBusLimit] = c.reg0d;
        bench.chip().reg[RegChipConfig] = c.reg1f;
        EXPECT_EQ(slowest[c.variant](&bench.hw(), 3), c.slowest);
        EXPECT_EQ(fastest[c.variant](&bench.hw(), &bench.request), c.fastest);
        EXPECT_EQ(bench.target().flags2, c.flags2After);
    }
}

TEST(U160Rates, EachVariantTableHoldsItsRateRoutines)
{
    Bench bench(Variant1);
    bench.target() = { 0, 0x81, 0x13, 0x9F, 0x13, 0x1F, 0, 0 };
    struct Case {
        uint8_t variant;
        uint8_t wide;
        uint8_t narrow;
        uint8_t fastest; // of the target above
        TransferWord encoded; // factor 12, offset 8
        uint16_t slowest;
    };
    Case const cases[] = { { Variant0, 8, 15, 12, 0x0008, 68 },
                           { Variant1, 0x9F, 0x9F, 10, 0x0815, 50 },
                           { Variant2, 0x9F, 0x9F, 10, 0x0815, 50 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.variant));
        VariantTable const& table = *variantTables[c.variant];
        bench.hw().variantIndex = c.variant;
        bench.target().flags = c.variant == Variant0 ? SetFast20Allowed : 0;
        bench.target().wanted = 0x81;
        bench.target().maxOffset = 0x9F;
        EXPECT_EQ(table.maxWideOffset(&bench.request), c.wide);
        EXPECT_EQ(table.maxNarrowOffset(&bench.request), c.narrow);
        EXPECT_EQ(table.fastestPeriodFactor(&bench.hw(), &bench.request), c.fastest);
        EXPECT_EQ(table.encodeTransfer(&bench.hw(), 3, 12, 8), c.encoded);
        EXPECT_EQ(table.slowestPeriodFactor(&bench.hw(), 3), c.slowest);
        EXPECT_TRUE(table.isSynchronous(0x81));
        EXPECT_FALSE(table.isSynchronous(0x80));
        table.clearSyncSettings(&bench.request);
        EXPECT_EQ(bench.target().wanted, 0x80);
        EXPECT_EQ(bench.target().maxOffset, c.variant == Variant0 ? 0x9F : 0x80);
    }
}

TEST(U160Rates, FillWritesEveryEntryFromTheRecordsAndTheWordsInForce)
{
    struct Case {
        uint8_t variant;
        TargetSettings settings;
        TransferWord word;
        bool fast20InForce;
        SettingsTargetEntry entry; // queueSetting, rawTransfer and entryFlags bit 0 are not the fill's
    };
    Case const cases[] = {
        { Variant0,
          { SetFast20Allowed, 0x81, 0, 0, 0, 0, 0, 0 },
          0x88,
          true,
          { 0, 0, 0, 200, 200, 200, 8, 8, 8, 16, 16, 16, 1, 1 } },
        { Variant0, { 0, 0x21, 0, 0, 0, 0, 0, 0 }, 0x1F, false, { 0, 0, 0, 100, 80, 67, 15, 15, 15, 16, 8, 8, 1, 1 } },
        { Variant0, { 0, 0x70, 0, 0, 0, 0, 0, 0 }, 0x00, true, { 0, 0, 0, 100, 200, 36, 15, 0, 0, 16, 8, 8, 1, 1 } },
        { Variant1,
          { 0, 0x81, 0x93, 0x7F, 0x93, 0x7F, 0, 0 },
          0x7F93,
          false,
          { 0, 0, 0, 400, 400, 400, 0x7F, 0x7F, 0x7F, 16, 16, 16, 1, 1 } },
        { Variant1,
          { 0, 0x01, 0x17, 0x20, 0x17, 0x20, 0, 0 },
          0x8F,
          false,
          { 0, 0, 0, 200, 50, 133, 0x7F, 0, 0x20, 16, 16, 8, 1, 1 } },
        { Variant1,
          { 0, 0x01, 0x18, 0x20, 0x18, 0x20, 0, 0 },
          0x0000,
          false,
          { 0, 0, 0, 100, 50, 100, 0x7F, 0, 0x20, 16, 8, 8, 1, 1 } },
        { Variant2,
          { 0, 0x81, 0xC2, 0x7F, 0xC2, 0x7F, Set2DtClocking, 0 },
          0x7FC2,
          false,
          { 0, 0, EntryDtWanted, 800, 800, 800, 0x7F, 0x7F, 0x7F, 16, 16, 16, 3, 3 } },
        { Variant2,
          { 0, 0x81, 0xC2, 0x7F, 0xC2, 0x7F, 0, 0 },
          0x1095,
          false,
          { 0, 0, EntryDtWanted, 800, 200, 800, 0x7F, 0x10, 0x7F, 16, 16, 16, 2, 3 } },
        { Variant2,
          { 0, 0x01, 0x15, 0x40, 0x15, 0x40, 0, 0 },
          0x0000,
          false,
          { 0, 0, 0, 200, 50, 200, 0x7F, 0, 0x40, 16, 8, 8, 2, 2 } },
        { Variant2,
          { 0, 0x01, 0x18, 0x40, 0x18, 0x40, 0, 0 },
          0x0000,
          false,
          { 0, 0, 0, 100, 50, 100, 0x7F, 0, 0x40, 16, 8, 8, 2, 2 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.variant) << " word " << c.word);
        Bench bench(c.variant);
        bench.chip().reg[RegChipConfig] = chipConfigWide;
        for (uint8_t t = 0; t < targetsMax; ++t) {
            bench.hw().targetSettings[t] = c.settings;
            bench.fake.words[t] = c.word;
            bench.fake.fast20[t] = c.fast20InForce;
        }
        SettingsTargetEntry entries[targetsMax];
        std::memset(entries, 0xA7, sizeof entries);
        uint16_t flags = 0xFFFF;
        uint16_t slowest = 0;
        fillTargetEntries(&bench.hw(), { entries, &flags, &slowest });
        for (uint8_t t = 0; t < targetsMax; ++t) { // 16 entries on an adapter of 8 targets
            SettingsTargetEntry e = entries[t];
            EXPECT_EQ(e.queueSetting, 0xA7A7A7A7u) << int(t);
            EXPECT_EQ(e.rawTransfer, 0xA7A7u) << int(t);
            EXPECT_EQ(e.entryFlags & (EntryApply | EntryFast20), EntryFast20) << int(t);
            e.queueSetting = 0;
            e.rawTransfer = 0;
            e.entryFlags = c.variant == Variant2 ? uint16_t(e.entryFlags & EntryDtWanted) : uint16_t(0);
            EXPECT_TRUE(sameEntry(e, c.entry))
                << int(t) << ": speeds " << e.maxSpeed << " " << e.currentSpeed << " " << e.wantedSpeed << " offsets "
                << int(e.maxEntryOffset) << " " << int(e.currentOffset) << " " << int(e.wantedOffset) << " widths "
                << int(e.maxWidth) << " " << int(e.currentWidth) << " " << int(e.wantedWidth) << " clocking "
                << int(e.currentClocking) << " " << int(e.wantedClocking) << " flags " << e.entryFlags;
        }
        EXPECT_EQ(slowest, c.variant == Variant0 ? slowestSpeedOlder : slowestSpeedNewer);
        EXPECT_EQ(flags, 0xFFFF & ~(SettingsSenseA | SettingsSenseB));
    }

    // The bus sense of register 0x1F in the settings flags (variants 1 and 2 only).
    struct Sense {
        uint8_t variant;
        uint8_t reg1f;
        uint16_t flags;
    };
    Sense const senses[] = {
        { Variant1, 0x08, SettingsSenseA },
        { Variant1, 0x04, SettingsSenseB },
        { Variant2, 0x0C, 0 },
        { Variant2, 0x05, SettingsSenseA | SettingsSenseB },
        { Variant2, 0x09, 0 },
        { Variant2, 0x0D, 0 },
        { Variant0, 0x08, 0 },
    };
    for (Sense const& s : senses) {
        Bench bench(s.variant);
        bench.chip().reg[RegChipConfig] = s.reg1f;
        SettingsTargetEntry entries[targetsMax] = {};
        uint16_t flags = 0;
        uint16_t slowest = 0;
        fillTargetEntries(&bench.hw(), { entries, &flags, &slowest });
        EXPECT_EQ(flags, s.flags) << int(s.variant) << " " << int(s.reg1f);
        EXPECT_EQ(entries[0].maxWidth, narrowBusBits);
    }
}

TEST(U160Rates, ApplySetsTheRecordsAndLoadsIdleTargets)
{
    struct Case {
        uint8_t variant;
        SettingsTargetEntry entry;
        TargetSettings after; // flags, wanted, rateCode, maxOffset, rateCopy, offsetCopy
        uint16_t entryFlagsAfter;
    };
    Case const cases[] = {
        // Variant 0: offsets limited by width, fast-20 permitted from 13.3 MT/s on.
        { Variant0,
          { 0, 0, EntryApply, 0, 0, 200, 0, 0, 20, 0, 0, 16, 0, 0 },
          { SetFast20Allowed, 0x81, 0, 0, 0, 0, 0, 0 },
          EntryApply },
        { Variant0,
          { 0, 0, EntryApply, 0, 0, 132, 0, 0, 20, 0, 0, 8, 0, 0 },
          { 0, 0x01, 0, 0, 0, 0, 0, 0 },
          EntryApply },
        { Variant0, { 0, 0, EntryApply, 0, 0, 50, 0, 0, 0, 0, 0, 8, 0, 0 }, { 0, 0x40, 0, 0, 0, 0, 0, 0 }, EntryApply },
        // Variants 1 and 2: the word's bytes into both copies.
        { Variant1,
          { 0, 0, EntryApply, 0, 0, 400, 0, 0, 0xFF, 0, 0, 16, 0, 3 },
          { 0, 0x81, 0x93, 0x7F, 0x93, 0x7F, 0, 0 },
          EntryApply },
        { Variant1,
          { 0, 0, EntryApply, 0, 0, 80, 0, 0, 0, 0, 0, 8, 0, 0 },
          { 0, 0x00, 0x19, 0, 0x19, 0, 0, 0 },
          EntryApply },
        { Variant2,
          { 0, 0, EntryApply, 0, 0, 800, 0, 0, 0x20, 0, 0, 16, 0, 3 },
          { 0, 0x81, 0xC2, 0x20, 0xC2, 0x20, 0, 0 },
          EntryApply | EntryDtWanted },
        { Variant2,
          { 0, 0, EntryApply | EntryDtWanted, 0, 0, 800, 0, 0, 0x20, 0, 0, 8, 0, 2 },
          { 0, 0x01, 0x13, 0x20, 0x13, 0x20, 0, 0 },
          EntryApply },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.variant) << " speed " << c.entry.wantedSpeed);
        Bench bench(c.variant);
        SettingsTargetEntry entries[targetsMax] = {};
        entries[6] = c.entry;
        TargetSettings& s = bench.hw().targetSettings[6];
        applyTargetEntries(&bench.hw(), entries);
        EXPECT_EQ(s.flags, c.after.flags);
        EXPECT_EQ(s.wanted, c.after.wanted);
        EXPECT_EQ(s.rateCode, c.after.rateCode);
        EXPECT_EQ(s.maxOffset, c.after.maxOffset);
        EXPECT_EQ(s.rateCopy, c.after.rateCopy);
        EXPECT_EQ(s.offsetCopy, c.after.offsetCopy);
        EXPECT_EQ(entries[6].entryFlags, c.entryFlagsAfter);
        ASSERT_EQ(bench.fake.loadedTargets, std::vector<uint8_t>({ 6 }));
        EXPECT_EQ(bench.fake.loadedWords[0], (s.wanted & WantedAny) ? transferNegotiate : 0);
    }

    // A target with a request in the chip keeps its word; variant 1 pauses a
    // running sequencer around the load and writes host control back as found.
    Bench busy(Variant1);
    RequestBlock* slots[4] = { ChipLayer::listEnd<RequestBlock>(), &busy.request, nullptr, nullptr };
    busy.hw().slotTable = slots;
    busy.hw().requestSlotCount = 4;
    SettingsTargetEntry entries[targetsMax] = {};
    entries[3] = { 0, 0, EntryApply, 0, 0, 400, 0, 0, 0x10, 0, 0, 16, 0, 0 };
    entries[4] = entries[3];
    busy.chip().reg[RegHostControl] = HostInterruptEnable;
    applyTargetEntries(&busy.hw(), entries);
    EXPECT_EQ(busy.target().wanted, 0x81);
    EXPECT_EQ(busy.fake.loadedTargets, std::vector<uint8_t>({ 4 }));
    EXPECT_EQ(busy.chip().reg[RegHostControl], HostInterruptEnable);
    EXPECT_EQ(busy.hostControlWrites(), 2u);
}

}
