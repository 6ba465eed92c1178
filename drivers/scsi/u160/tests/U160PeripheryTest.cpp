// The U160 layer's profiles and chip state on the register-only chip: the
// profile words as the module reads them, the values a set takes or rejects,
// and a state save then restore that brings back every saved register, bank,
// per-target byte and program byte, in each variant.
#include "drivers/scsi/u160/U160ChipState.h"
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Profiles.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <memory>

using namespace U160;
using namespace U160::Testing;

namespace {

std::unique_ptr<FakeAdapter> adapterIn(uint8_t mode)
{
    Variant const variant = variantOfMode(mode);
    uint32_t const id = variant == Variant0 ? pciId(vendorOlder, 0x7895)
                                            : pciId(vendorNewer, variant == Variant1 ? 0x0050 : 0x00C0);
    auto a = std::make_unique<FakeAdapter>(id);
    a->hw().variantIndex = variant;
    a->hw().modeIndex = mode;
    EXPECT_TRUE(bindTables(&a->hw()));
    a->hw().ownId = 7;
    a->hw().busSettleCount = busSettleCountDefault;
    a->hw().adapterFlags2 |= Ad2ScanEnabled;
    a->chip.reg[RegChipConfig] = chipConfigWide;
    return a;
}

// Banked windows and the per-slot register behind 0x90, as the chip has them.
struct Banks {
    std::vector<uint8_t> memory = std::vector<uint8_t>(256 * slotWindowBytes);

    void attach(FakeChip& chip)
    {
        chip.readHook = [this, &chip](uint8_t r, uint8_t& v) {
            if (r < RegSlotWindow || r >= RegSlotWindow + slotWindowBytes)
                return false;
            v = memory[chip.reg[RegSlotSelect] * slotWindowBytes + r - RegSlotWindow];
            return true;
        };
        chip.writeHook = [this, &chip](uint8_t r, uint8_t v) {
            if (r < RegSlotWindow || r >= RegSlotWindow + slotWindowBytes)
                return false;
            memory[chip.reg[RegSlotSelect] * slotWindowBytes + r - RegSlotWindow] = v;
            return true;
        };
    }
};

AdapterProfileRecord adapterProfile(FakeAdapter& a)
{
    AdapterProfileRecord p;
    EXPECT_EQ(getAdapterProfile(&a.block, &p), ProfileDone);
    return p;
}

TEST(U160Profiles, adapterProfileWords)
{
    auto a = adapterIn(Mode0);
    a->hw().tuning = 2; // code 2 of four
    a->block.unitsPerTarget[5] = 3;
    a->block.own.biosLevel[0] = 0x12;
    a->block.own.biosLevel[1] = 0x34;
    AdapterProfileRecord const p = adapterProfile(*a);
    EXPECT_EQ(p.word[ApKind], 10u);
    EXPECT_EQ(p.word[ApRequestArea], requestAreaSize);
    EXPECT_EQ(p.word[ApProgramWord], 0x11DBu);
    EXPECT_EQ(p.word[ApTuning], 75u);
    EXPECT_EQ(p.word[ApTuningA], 100u); // variant 0: the defaults stay
    EXPECT_EQ(p.word[ApTuningB], 100u);
    EXPECT_EQ(p.word[ApSettleCount], busSettleCountDefault);
    EXPECT_EQ(p.word[ApOwnId], 7u);
    EXPECT_EQ(p.word[ApBusWidth], 16u);
    EXPECT_EQ(p.word[ApUnits + 5], 3u);
    EXPECT_EQ(p.word[ApFirstDrive], 0xFFFFu);
    EXPECT_EQ(p.word[ApBiosLevelHigh], 1u);
    EXPECT_EQ(p.word[ApBiosLevelHigh + 1], 0x23u);
    EXPECT_EQ(p.word[ApBiosLevelHigh + 2], 4u);
    EXPECT_EQ(p.word[ApScanning], 1u);
    EXPECT_EQ(p.word[ApLoadsOwnProgram], 1u);
    EXPECT_EQ(p.word[133], 16u); // a constant default
    // The identity text as the settings record holds it.
    std::string text;
    for (uint32_t i = 2; i < 13; ++i)
        text += char(p.word[ApIdentity + i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(text, "SCSI ADAPTR");

    AdapterProfileRecord mask;
    EXPECT_EQ(getAdapterProfileMask(&a->block, &mask), ProfileDone);
    EXPECT_EQ(mask.word[ApTuningA], 0u); // no split tuning on variant 0
    EXPECT_EQ(mask.word[ApTuning], 1u);
    EXPECT_EQ(mask.word[ApUnits + 15], 1u);
    EXPECT_EQ(mask.tail[2], 1u);
}

TEST(U160Profiles, SetAdapterProfileTakesAndRejects)
{
    // Split tuning on a variant-1 adapter: 70 % is code 4 in settings byte 0x22.
    {
        auto a = adapterIn(Mode4);
        AdapterProfileRecord p = adapterProfile(*a);
        p.word[ApModeHooksFlag] = 1;
        p.word[ApTuningSplit] = 1;
        p.word[ApTuningA] = 70;
        p.word[ApTuningB] = 16;
        p.word[ApParityOff] = 0;
        p.word[ApQueueDepth] = 64;
        EXPECT_EQ(setAdapterProfile(&a->block, p), ProfileDone);
        EXPECT_EQ(a->hw().tuning, 0x40);
        AdapterProfileRecord const back = adapterProfile(*a);
        EXPECT_EQ(back.word[ApTuningSplit], 1u);
        EXPECT_EQ(back.word[ApTuningA], 75u);
        EXPECT_EQ(back.word[ApTuningB], 16u);
        EXPECT_EQ(back.word[ApParityOff], 0u);
        EXPECT_EQ(back.word[ApQueueDepth], 64u);
    }
    // Rejected values: 7, and nothing of the settings applied.
    struct {
        char const* name;
        uint32_t word, value;
    } const rejected[] = {
        { "word 112", ApMustBeZeroA, 1 },
        { "word 113", ApMustBeZeroB, 5 },
        { "own id changed after start", ApOwnId, 3 },
        { "enable bit changed without its mirror", ApEnable, 1 },
    };
    for (auto const& r : rejected) {
        SCOPED_TRACE(r.name);
        auto a = adapterIn(Mode4);
        a->block.adapterState |= StateInitialized;
        AdapterProfileRecord p = adapterProfile(*a);
        p.word[ApParityOff] = 0;
        p.word[r.word] = r.value;
        p.word[ApSettleCount] = 0x90000000;
        EXPECT_EQ(setAdapterProfile(&a->block, p), ProfileRejected);
        EXPECT_FALSE(a->hw().adapterFlags & AdParity);
        EXPECT_EQ(a->hw().busSettleCount, 0x7FFFFFFFu); // taken before the checks
    }
    // Busy after start.
    auto a = adapterIn(Mode4);
    a->block.adapterState |= StateInitialized;
    RequestBlock waiting = {};
    a->hw().adapterWait.reset();
    a->hw().adapterWait.append(&waiting);
    AdapterProfileRecord p = adapterProfile(*a);
    EXPECT_EQ(setAdapterProfile(&a->block, p), ProfileAdapterBusy);
}

struct Target {
    TargetBlock block = {};
    explicit Target(FakeAdapter& a, uint32_t t)
    {
        block.kind = uint32_t(BlockKind::Target);
        block.adapter = &a.block;
        block.target = t;
        a.hw().adapterWait.reset();
        for (TargetQueue& q : a.hw().targetQueues)
            q.reset(2, 4);
    }
    TargetProfileRecord profile()
    {
        TargetProfileRecord p;
        EXPECT_EQ(getTargetProfile(&block, &p), ProfileDone);
        return p;
    }
};

TEST(U160Profiles, TargetProfileCases)
{
    // A negotiation due shows the undefined values.
    {
        auto a = adapterIn(Mode0);
        Target t(*a, 3);
        a->hw().modeTable->setTargetTransfer(&a->hw(), 3, transferNegotiate);
        TargetProfileRecord const p = t.profile();
        EXPECT_EQ(p.word[TpKind], 6u);
        EXPECT_EQ(p.word[TpTarget], 3u);
        EXPECT_EQ(p.word[TpSpeed], 0xFFFFu);
        EXPECT_EQ(p.word[TpOffset], 255u);
        EXPECT_EQ(p.word[TpWidth], 255u);
        EXPECT_EQ(p.word[TpClocking], 0u);
    }
    // Sixteen bits without wide negotiation wanted: the wanted width is 8.
    {
        auto a = adapterIn(Mode7);
        Target t(*a, 2);
        TargetSettings& s = a->hw().targetSettings[2];
        s.flags = uint16_t(SetSyncWanted);
        TargetProfileRecord p = t.profile();
        p.word[TpWantedWidth] = 16;
        p.word[TpTaggedAllowed] = 0;
        p.word[TpQueue] = 0;
        EXPECT_EQ(setTargetProfile(&t.block, p), ProfileDone);
        TargetProfileRecord const back = t.profile();
        EXPECT_EQ(back.word[TpWantedWidth], 8u);
        EXPECT_EQ(back.word[TpTaggedAllowed], 0u);
        EXPECT_FALSE(s.flags & SetTagged);
        EXPECT_EQ(back.word[TpQueue], 1u); // a zero limit would stop the target
    }
    // Offset 0: speed 0, clocking 2, synchronous no longer allowed.
    {
        auto a = adapterIn(Mode7);
        Target t(*a, 4);
        TargetSettings& s = a->hw().targetSettings[4];
        s.flags = uint16_t(SetSyncWanted | SetSyncAllowed | SetWideWanted);
        TargetProfileRecord p = t.profile();
        p.word[TpWantedOffset] = 0;
        p.word[TpWantedSpeed] = 800;
        p.word[TpWantedClocking] = 3;
        EXPECT_EQ(setTargetProfile(&t.block, p), ProfileDone);
        TargetProfileRecord const back = t.profile();
        EXPECT_EQ(back.word[TpWantedOffset], 0u);
        EXPECT_FALSE(s.wanted & WantedSync);
        EXPECT_EQ(back.word[TpWantedClocking], 2u);
        EXPECT_FALSE(s.flags & SetSyncAllowed);
    }
    // Busy target and scanning off.
    {
        auto a = adapterIn(Mode0);
        Target t(*a, 5);
        TargetProfileRecord p = t.profile();
        RequestBlock waiting = {};
        a->hw().targetQueues[5].wait.append(&waiting);
        EXPECT_EQ(setTargetProfile(&t.block, p), ProfileTargetBusy);
        a->hw().adapterFlags2 &= uint16_t(~Ad2ScanEnabled);
        EXPECT_EQ(getTargetProfile(&t.block, &p), ProfileNoScanning);
        EXPECT_EQ(setTargetProfile(&t.block, p), ProfileNoScanning);
    }
}

TEST(U160Profiles, TuningPercentages)
{
    struct {
        uint32_t percent;
        uint8_t code;
    } const cases[] = { { 0, 0 },  { 19, 0 }, { 20, 1 }, { 36, 1 }, { 37, 2 }, { 68, 3 },
                        { 70, 4 }, { 87, 5 }, { 94, 6 }, { 95, 7 }, { 400, 7 } };
    for (auto const& c : cases)
        EXPECT_EQ(tuningCode(c.percent), c.code) << c.percent;
    for (uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(tuningCode(tuningPercent(code)), code);
}

// The registers, banks, per-slot bytes and program a state image holds.
std::vector<uint8_t> dump(FakeAdapter& a, Banks& banks)
{
    std::vector<uint8_t> d(a.chip.reg + 0x20, a.chip.reg + 0x60);
    d.insert(d.end(), a.chip.reg + 0x70, a.chip.reg + 0x80);
    d.insert(d.end(), a.chip.reg + RegHostCount, a.chip.reg + RegHostCount + 4);
    for (uint8_t r : { RegSavedFA, RegSavedF8, RegOwnIdOlder, RegOwnIdNewer })
        d.push_back(a.chip.reg[r]);
    d.insert(d.end(), banks.memory.begin(), banks.memory.end());
    d.insert(d.end(), a.chip.program, a.chip.program + sizeof a.chip.program);
    return d;
}

TEST(U160ChipState, SaveThenRestoreInEachVariant)
{
    for (uint8_t const mode : { Mode0, Mode4, Mode7 })
        for (bool const running : { true, false }) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << (running ? " running" : " paused"));
            auto a = adapterIn(mode);
            Banks banks;
            banks.attach(a->chip);
            Hw& hw = a->hw();
            hw.chipFlags |= ChHighRegisters | ChWindow64;
            for (uint32_t r = 0x20; r < 0x80; ++r)
                a->chip.reg[r] = uint8_t(r * 5 + 1);
            for (uint32_t r = RegHostCount; r < RegHostCount + 4u; ++r)
                a->chip.reg[r] = uint8_t(r);
            a->chip.reg[RegSavedFA] = 0x5A;
            a->chip.reg[RegSavedF8] = 0xA5;
            a->chip.reg[hw.variantTable->ownIdRegister] = 6;
            for (uint32_t i = 0; i < banks.memory.size(); ++i)
                banks.memory[i] = uint8_t(i * 3);
            for (uint32_t i = 0; i < sizeof a->chip.program; ++i)
                a->chip.program[i] = uint8_t(i ^ 0x33);
            a->chip.reg[RegHostControl] = uint8_t(HostInterruptEnable | (running ? 0 : HostPause));
            a->chip.deviceConfig = 0;
            std::vector<uint8_t> const before = dump(*a, banks);

            auto image = std::make_unique<ChipStateImage>();
            saveChipState(&hw, image.get());
            EXPECT_EQ(image->flags & ImagePaused, running ? 0 : ImagePaused);
            EXPECT_EQ(image->flags & ImageInterruptsOn, ImageInterruptsOn);
            EXPECT_EQ(dump(*a, banks), before);

            for (uint32_t r = 0x20; r < 0x80; ++r)
                a->chip.reg[r] = 0;
            if (hw.variantIndex != Variant0) // registers 0xFA and 0xF8 are kept by the newer variants
                a->chip.reg[RegSavedFA] = a->chip.reg[RegSavedF8] = 0;
            a->chip.reg[hw.variantTable->ownIdRegister] = 0;
            std::fill(banks.memory.begin(), banks.memory.end(), 0);
            std::fill(std::begin(a->chip.program), std::end(a->chip.program), 0);
            a->chip.reg[RegHostControl] = HostPause;

            restoreChipState(&hw, image.get());
            std::vector<uint8_t> after = dump(*a, banks);
            // Only what the image holds comes back: the program of the variant's size,
            // banks 0 and 2, and the per-slot bytes at 0xDF of every slot.
            std::vector<uint8_t> const expected = [&] {
                std::vector<uint8_t> e = before;
                uint32_t const program = e.size() - sizeof a->chip.program;
                for (uint32_t i = hw.variantTable->programRamSize; i < sizeof a->chip.program; ++i)
                    e[program + i] = 0;
                uint32_t const bankStart = program - banks.memory.size();
                uint8_t const busy = hw.modeTable->registerMap.busyTarget;
                for (uint32_t slot = 0; slot < 256; ++slot)
                    for (uint32_t i = 0; i < slotWindowBytes; ++i) {
                        bool const kept = slot == bankBiosSettings || slot == 0
                            || (busy >= RegSlotWindow && i == uint32_t(busy - RegSlotWindow));
                        if (!kept)
                            e[bankStart + slot * slotWindowBytes + i] = 0;
                    }
                return e;
            }();
            ASSERT_EQ(after.size(), expected.size());
            for (uint32_t i = 0; i < after.size(); ++i)
                ASSERT_EQ(after[i], expected[i]) << "dump byte " << i;
            EXPECT_EQ(a->chip.paused(), !running);
            EXPECT_EQ(a->chip.reg[RegHostControl] & HostInterruptEnable, HostInterruptEnable);
        }
}

TEST(U160ChipState, FeatureTwoImagesHaveShortWindowsAndNoArray)
{
    auto a = adapterIn(Mode4);
    Banks banks;
    banks.attach(a->chip);
    Hw& hw = a->hw();
    hw.chipFlags |= ChWindow64;
    a->chip.reg[RegDeviceConfig] = uint8_t(hw.variantTable->configBitC);
    for (uint32_t i = 0; i < banks.memory.size(); ++i)
        banks.memory[i] = uint8_t(i + 1);
    auto image = std::make_unique<ChipStateImage>();
    std::memset(image.get(), 0xEE, sizeof *image);
    saveChipState(&hw, image.get());
    EXPECT_EQ(image->flags & ImageFeature2, ImageFeature2);
    EXPECT_EQ(image->bank2[31], uint8_t(2 * slotWindowBytes + 32));
    EXPECT_EQ(image->bank2[32], 0xEE); // a 32-byte window
    EXPECT_EQ(image->array[0], 0xEE); // no per-target array
}

TEST(U160Eeprom, OnChipInterfaceThatStaysBusyFails)
{
    for (bool const running : { true, false }) {
        auto a = adapterIn(Mode7);
        chooseEepromWidth(&a->hw());
        a->chip.reg[RegBoardControl] = BoardSelect; // chip select found set
        a->chip.reg[RegHostControl] = running ? 0 : HostPause;
        a->chip.readHook = [](uint8_t r, uint8_t& v) {
            if (r != RegEepromCommand)
                return false;
            v = EepromOnChipBusy;
            return true;
        };
        uint8_t selectDuring = 0xFF;
        a->chip.writeHook = [&](uint8_t r, uint8_t) {
            if (r == RegEepromCommand)
                selectDuring = a->chip.reg[RegBoardControl] & BoardChipSelect;
            return false;
        };
        uint16_t word = 0;
        EXPECT_EQ(readEepromWords(&a->hw(), &word, 0, 1), 1u);
        EXPECT_EQ(a->chip.countReads(RegEepromCommand), eepromOnChipReadPolls);
        EXPECT_EQ(selectDuring, 0);
        EXPECT_EQ(a->chip.reg[RegBoardControl], BoardSelect);
        EXPECT_EQ(a->chip.paused(), !running);
    }
}

}
