// The 78xx layer's profiles and chip state on the register fake: the entries
// as the module would call them, round trips, the busy answers, and a state
// save then restore that brings back every saved register and program byte.
#include "drivers/scsi/78xx/Chip78xxProfiles.h"
#include "drivers/scsi/78xx/tests/Fake78xx.h"

#include <gtest/gtest.h>

#include <string>

using namespace Chip78xx;
using namespace Chip78xx::Testing;

namespace {

using StateSave = uint32_t (*)(ChipHandle, ChipState*);
using StateRestore = uint32_t (*)(ChipHandle, ChipState const*);
using AdapterGet = uint32_t (*)(ChipHandle, AdapterProfile*);
using AdapterSet = uint32_t (*)(ChipHandle, AdapterProfile const*);
using TargetGet = uint32_t (*)(ChipHandle, TargetProfile*);
using TargetSet = uint32_t (*)(ChipHandle, TargetProfile const*);

template <class F> F entry(UnusedEntry e)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(e));
}

struct Started {
    Adapter a;
    std::vector<uint8_t> targetMemory = std::vector<uint8_t>(sizeof(TargetBlock));
    ChipEntryTable t;

    explicit Started(uint32_t id, uint32_t deviceConfig = 0)
        : a(id, deviceConfig)
    {
        EXPECT_EQ(a.verify(), Accepted);
        EXPECT_EQ(a.start(), 0u);
        t = a.table();
    }

    ChipHandle target(uint32_t id)
    {
        a.block()->presentUnits.set(id, 0);
        a.block()->reportedUnits.clear(id, 0);
        return t.createTargetBlock(a.handle, 0, targetMemory.data());
    }

    AdapterProfile adapterProfile()
    {
        AdapterProfile p;
        EXPECT_EQ(t.getAdapterProfile(a.handle, &p), 0u);
        return p;
    }

    TargetProfile targetProfile(ChipHandle tb)
    {
        TargetProfile p;
        EXPECT_EQ(entry<TargetGet>(t.getTargetProfile)(tb, &p), 0u);
        return p;
    }
};

std::string identityText(AdapterProfile const& p)
{
    std::string s;
    for (uint32_t i = 0; i < 32; ++i)
        s += char(p.word[ApIdentity + i / 4] >> (8 * (i % 4)));
    return s;
}

TEST(Chip78xxProfiles, AdapterProfileShowsTheAdapter)
{
    Started s(mode3Id);
    pciConfig[PciBase / 4] = 0x0000E801; // an I/O-space base: bit 0 set
    s.a.block()->adapterLocation[1] = 2;
    s.a.block()->adapterLocation[2] = 5;
    s.a.hw()->chipId = 0x7178;
    AdapterProfile const p = s.adapterProfile();
    EXPECT_EQ(p.word[ApKind], profileKind);
    EXPECT_EQ(p.word[ApRequestArea], requestAreaSize);
    EXPECT_EQ(p.word[ApIdentityBytes], 32u);
    // Width code, own id, text, board id by nibbles, 255 - bus, 31 - device, the base with bit 0 clear.
    std::string const id = identityText(p);
    EXPECT_EQ(uint8_t(id[0]), widthCode16);
    EXPECT_EQ(uint8_t(id[1]), 7);
    EXPECT_EQ(id.substr(2), "SCSI ADAPTR7178253260000E800  ");
    EXPECT_EQ(p.word[ApOwnId], 7u);
    EXPECT_EQ(p.word[ApChipTargets], 16u);
    EXPECT_EQ(p.word[ApTargets], 16u);
    EXPECT_EQ(p.word[ApFirstDrive], 0xFFFFu); // no BIOS drive map
    EXPECT_EQ(p.word[ApUnits + 3], uint32_t(s.a.block()->unitsPerTarget[3]));
    EXPECT_EQ(p.word[ApConstant32], 0x8A6u);
    EXPECT_EQ(p.word[ApConstant35], 1000u);

    AdapterProfile mask;
    EXPECT_EQ(entry<AdapterGet>(s.t.getAdapterProfileMask)(0, &mask), 0u);
    uint32_t changeable = 0;
    for (uint32_t w : mask.word)
        changeable += w;
    EXPECT_EQ(changeable, 22u); // words 20, 21, 34, 44, 47-62, 79, 80
    EXPECT_EQ(mask.word[ApSelection], 1u);
}

TEST(Chip78xxProfiles, AdapterProfileChangesReachChipAndProfile)
{
    struct Case {
        uint32_t selection, parityOff, depth;
        uint8_t code, control; // register 0x86 >> 6, register 0x02 & 0x38
        uint32_t selectionShown, depthShown;
    };
    Case const cases[] = {
        { 100, 0, 256, 3, 0x20, 100, 256 }, { 31, 1, 48, 0, 0x18, 13, 32 },  { 32, 7, 97, 1, 0x28, 50, 128 },
        { 87, 1, 192, 2, 0x08, 75, 128 },   { 88, 0, 96, 3, 0x30, 100, 64 }, { 62, 1, 193, 1, 0x00, 50, 256 },
    };
    for (Case const& c : cases) {
        Started s(mode0Id, DeviceConfigExternalMemory);
        AdapterProfile p = s.adapterProfile();
        p.word[ApSelection] = c.selection;
        p.word[ApParityOff] = c.parityOff;
        p.word[ApQueueDepth] = c.depth;
        p.word[ApOwnId] = 5;
        p.word[ApUnits + 2] = 3;
        p.word[ApUnits + 4] = 5000; // more units than a target has
        EXPECT_EQ(entry<AdapterSet>(s.t.setAdapterProfile)(s.a.handle, &p), 0u);
        EXPECT_EQ(s.a.chip.reg[RegSelectionSetting] >> 6, c.code) << c.selection;
        EXPECT_EQ(s.a.chip.reg[RegScsiControl] & 0x38, c.control) << c.selection;
        EXPECT_EQ(s.a.chip.reg[RegOwnId], 5);
        AdapterProfile const back = s.adapterProfile();
        EXPECT_EQ(back.word[ApSelection], c.selectionShown);
        EXPECT_EQ(back.word[ApQueueDepth], c.depthShown);
        EXPECT_EQ(back.word[ApParityOff], c.parityOff == 1 ? 1u : 0u);
        EXPECT_EQ(back.word[ApOwnId], 5u);
        EXPECT_EQ(back.word[ApUnits + 2], 3u);
        EXPECT_EQ(back.word[ApUnits + 4], unitsMax);
        EXPECT_EQ(s.a.hw()->adapterFlags & AdParity, c.parityOff == 1 ? 0 : AdParity);
    }
}

TEST(Chip78xxProfiles, BusyAdapterOrTargetKeepsItsProfile)
{
    Started s(mode3Id);
    ChipHandle const tb = s.target(4);
    AdapterProfile p = s.adapterProfile();
    p.word[ApOwnId] = 3;
    TargetProfile tp = s.targetProfile(tb);
    tp.word[TpLimit] = 9;
    HardwareState* hw = s.a.hw();
    RequestBlock waiting = {};
    hw->targetQueues[4].wait.append(&waiting);
    hw->targetQueues[4].accepted = 1;
    EXPECT_EQ(entry<AdapterSet>(s.t.setAdapterProfile)(s.a.handle, &p), profileBusy);
    EXPECT_EQ(entry<TargetSet>(s.t.setTargetProfile)(tb, &tp), profileBusy);
    EXPECT_EQ(hw->ownId, 7);
    EXPECT_NE(hw->targetQueues[4].limitB, 9u);
    hw->targetQueues[4].wait.reset();
    hw->targetQueues[4].accepted = 0;
    EXPECT_EQ(entry<AdapterSet>(s.t.setAdapterProfile)(s.a.handle, &p), 0u);
    EXPECT_EQ(entry<TargetSet>(s.t.setTargetProfile)(tb, &tp), 0u);
    EXPECT_EQ(hw->ownId, 3);
    EXPECT_EQ(hw->targetQueues[4].limitB, 9u);
}

TEST(Chip78xxProfiles, TargetProfileRoundTrips)
{
    Started s(mode0Id, DeviceConfigExternalMemory);
    ChipHandle const tb = s.target(2);
    HardwareState* hw = s.a.hw();
    TargetSettings& st = hw->targetSettings[2];
    st.flags = SetFast | SetTagged | SetSyncWanted | SetWideWanted | SetWideAllowed;
    st.wanted = SettingWide | 0x00 | SettingSyncWanted; // code 0, synchronous, wide
    hw->modeTable->setSettingAll(hw, 2, 0x93); // in force: wide, code 1, offset 3
    TargetProfile p = s.targetProfile(tb);
    EXPECT_EQ(p.word[TpTarget], 2u);
    EXPECT_EQ(p.word[TpHighestRate], 200u);
    EXPECT_EQ(p.word[TpWantedRate], 200u);
    EXPECT_EQ(p.word[TpWantedOffset], 8u);
    EXPECT_EQ(p.word[TpWantedWidth], 16u);
    EXPECT_EQ(p.word[TpOffset], 3u);
    EXPECT_EQ(p.word[TpWidth], 16u);
    EXPECT_EQ(p.word[TpTaggedAllowed], 1u);
    EXPECT_EQ(p.word[TpDrive], 0xFFFFu);

    // Ask for 10 MB/s narrow without tagging: a negotiation is due.
    p.word[TpWantedRate] = 100;
    p.word[TpWantedWidth] = 8;
    p.word[TpTaggedAllowed] = 0;
    p.word[TpLimit] = 6;
    EXPECT_EQ(entry<TargetSet>(s.t.setTargetProfile)(tb, &p), 0u);
    EXPECT_EQ(st.wanted, uint8_t(SettingWide | SettingSyncWanted)); // the width in force stays wide
    EXPECT_FALSE(st.flags & SetWideAllowed);
    EXPECT_FALSE(st.flags & SetFast); // 100 is below the fast rates
    EXPECT_FALSE(st.flags & SetTagged);
    EXPECT_EQ(hw->modeTable->getSetting(hw, 2), SettingNegotiate);
    EXPECT_EQ(s.a.chip.reg[hw->modeTable->noTaggingRegister] & 0x04, 0x04); // tagging off for target 2
    TargetProfile const back = s.targetProfile(tb);
    EXPECT_EQ(back.word[TpRate], 0xFFFFu);
    EXPECT_EQ(back.word[TpOffset], 255u);
    EXPECT_EQ(back.word[TpWidth], 255u);
    EXPECT_EQ(back.word[TpLimit], 6u);
    EXPECT_EQ(back.word[TpWantedRate], 100u);

    TargetProfile mask;
    EXPECT_EQ(entry<TargetGet>(s.t.getTargetProfileMask)(0, &mask), 0u);
    EXPECT_EQ(mask.word[TpKind], 2u);
    EXPECT_EQ(mask.word[TpWantedRate], 1u);
}

TEST(Chip78xxProfiles, RateCodesBothWays)
{
    // Rate, offset and width to the setting byte, and back through the rate table.
    struct {
        uint32_t rate;
        uint32_t width;
        uint8_t setting;
    } const cases[] = {
        { 200, 16, 0x81 }, { 132, 8, 0x01 }, { 160, 8, 0x11 }, { 99, 8, 0x11 }, { 133, 16, 0xA1 },
        { 67, 8, 0x21 },   { 57, 8, 0x31 },  { 50, 8, 0x41 },  { 44, 8, 0x51 }, { 40, 8, 0x61 },
        { 36, 8, 0x71 },   { 35, 8, 0x01 },  { 201, 8, 0x01 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(settingOf(c.rate, 1, c.width), c.setting) << c.rate;
    EXPECT_EQ(rateOfCode(2, true), 133u);
    EXPECT_EQ(rateOfCode(2, false), 67u);
    EXPECT_EQ(rateOfCode(5, true), 36u);
}

// Every register the state holds, program memory and slot 2.
std::vector<uint8_t> dump(FakeChip& chip, bool high)
{
    std::vector<uint8_t> d(chip.reg + regScratchFirst, chip.reg + regScratchFirst + scratchBytes);
    if (high)
        d.insert(d.end(), chip.reg + regScratchHighFirst, chip.reg + regScratchHighFirst + scratchHighBytes);
    d.insert(d.end(), chip.reg + RegHostCount, chip.reg + RegHostCount + hostCountBytes);
    d.insert(d.end(), chip.program, chip.program + programMemoryBytes);
    d.insert(d.end(), chip.slots.begin() + slotBiosSettings * slotWindowBytes,
             chip.slots.begin() + (slotBiosSettings + 1) * slotWindowBytes);
    return d;
}

TEST(Chip78xxChipState, SaveThenRestoreBringsBackTheChip)
{
    for (bool const running : { true, false }) {
        Started s(mode0Id, DeviceConfigExternalMemory);
        FakeChip& chip = s.a.chip;
        HardwareState* hw = s.a.hw();
        hw->chipFlags |= ChHighRegisters | ChSlotMemory64;
        for (uint32_t i = 0; i < 0x100; ++i)
            if ((i >= regScratchFirst && i < regScratchFirst + scratchBytes)
                || (i >= regScratchHighFirst && i < regScratchHighFirst + scratchHighBytes)
                || (i >= RegHostCount && i < RegHostCount + hostCountBytes))
                chip.reg[i] = uint8_t(i * 7 + 3);
        for (uint32_t i = 0; i < slotWindowBytes; ++i)
            chip.slots[slotBiosSettings * slotWindowBytes + i] = uint8_t(0xC0 + i);
        chip.reg[RegHostControl] = uint8_t(HostInterruptEnable | (running ? 0 : HostPause));
        std::vector<uint8_t> const before = dump(chip, true);

        ChipState state;
        EXPECT_EQ(entry<StateSave>(s.t.saveRegisters)(s.a.handle, &state), 0u);
        EXPECT_EQ(state.flags & StatePaused, running ? 0 : StatePaused);
        EXPECT_EQ(state.flags & StateInterruptsOn, StateInterruptsOn);
        EXPECT_EQ(dump(chip, true), before); // saving changes nothing

        // Another program and other variables in the meantime.
        for (uint32_t i = 0; i < 0x100; ++i)
            if (i >= regScratchFirst && i < regScratchFirst + scratchBytes)
                chip.reg[i] = 0;
        chip.reg[regScratchHighFirst] = 0;
        chip.reg[RegHostCount + 2] = 0;
        for (uint8_t& b : chip.program)
            b = 0x5A;
        chip.slots[slotBiosSettings * slotWindowBytes + 40] = 0;
        chip.reg[RegHostControl] = HostPause;

        EXPECT_EQ(entry<StateRestore>(s.t.restoreRegisters)(s.a.handle, &state), 0u);
        EXPECT_EQ(dump(chip, true), before);
        EXPECT_EQ(chip.reg[RegHostControl] & HostPause, running ? 0 : HostPause);
        EXPECT_EQ(chip.reg[RegHostControl] & HostInterruptEnable, HostInterruptEnable);
    }
}

}
