#include "drivers/scsi/78xx/Chip78xxProfiles.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"

namespace Chip78xx {

namespace {

constexpr char vendorTextDefault[] = "SCSI ADAPTR";
constexpr uint8_t ratesSlow[8] = { 100, 80, 67, 57, 50, 44, 40, 36 };
constexpr uint8_t ratesFast[8] = { 200, 160, 133, 36, 36, 36, 36, 36 };
constexpr uint32_t slowestRate = 36; // below it a rate is asynchronous
constexpr uint32_t fastRateFrom = 133;
constexpr uint8_t offsetWideMax = 8;
constexpr uint8_t offsetNarrowMax = 15;
constexpr uint32_t undefined8 = 255;
constexpr uint32_t slotBytesShort = 32;
// The words of the mask profiles besides the unit counts.
constexpr uint32_t adapterChangeable[] = { 20, 21, ApSelection, ApOwnId, ApParityOff, ApQueueDepth };
constexpr uint32_t targetChangeable[] = { TpLimit,        TpTaggedInUse, TpWantedRate,
                                          TpWantedOffset, TpWantedWidth, TpTaggedAllowed };

void decimal(char* out, uint32_t digits, uint32_t value)
{
    for (uint32_t i = digits; i-- > 0; value /= 10)
        out[i] = char('0' + value % 10);
}

bool wideChip(Hw* hw)
{
    return hw->read(RegChipConfig) & chipConfigWide;
}

uint32_t width(uint8_t setting)
{
    return setting & SettingWide ? 16 : 8;
}

bool family789xRevision3(AdapterBlock* a)
{
    return modeForId(a->pciId) == Mode0 && a->hardware.revision == 3;
}

uint32_t slotByteCount(Hw* hw, bool shortSlots)
{
    return (hw->chipFlags & ChSlotMemory64) && !shortSlots ? slotWindowBytes : slotBytesShort;
}

void setBits(uint32_t& word, uint32_t bits, bool on)
{
    word = on ? word | bits : word & ~bits;
}

}

uint32_t rateOfCode(uint8_t code, bool fast)
{
    return (fast ? ratesFast : ratesSlow)[code & 7];
}

uint8_t settingOf(uint32_t rate, uint8_t offset, uint32_t wide)
{
    uint8_t code = 0;
    if ((rate >= 80 && rate <= 99) || (rate >= 160 && rate <= 199))
        code = 1;
    else if ((rate >= 67 && rate <= 79) || (rate >= 133 && rate <= 159))
        code = 2;
    else if (rate >= 57 && rate <= 66)
        code = 3;
    else if (rate >= 50 && rate <= 56)
        code = 4;
    else if (rate >= 44 && rate <= 49)
        code = 5;
    else if (rate >= 40 && rate <= 43)
        code = 6;
    else if (rate >= slowestRate && rate <= 39)
        code = 7;
    return uint8_t((wide == 16 ? SettingWide : 0) | code << 4 | (offset & SettingOffsetMask));
}

void readIdentity(AdapterBlock* a, AdapterIdentity* out)
{
    Hw* hw = &a->hardware;
    AdapterIdentity& id = *out;
    id = {};
    bool const wide = wideChip(hw);
    id.widthCode = wide ? widthCode16 : widthCode8;
    id.idByte = hw->ownId;
    for (uint32_t i = 0; i < sizeof id.vendorText; ++i)
        id.vendorText[i] = vendorTextDefault[i];
    for (uint32_t i = 0; i < sizeof id.boardDigits; ++i)
        id.boardDigits[i] = char('0' + (hw->chipId >> (12 - 4 * i) & 0x0F));
    decimal(id.busDigits, sizeof id.busDigits, 255 - (a->adapterLocation[1] & 0xFF));
    decimal(id.deviceDigits, sizeof id.deviceDigits, 31 - (a->adapterLocation[2] & 0x1F));
    uint32_t const base = pciRead(hw, PciBase) & ~1u;
    for (uint32_t i = 0; i < sizeof id.addressDigits; ++i) {
        uint32_t const nibble = base >> (28 - 4 * i) & 0x0F;
        id.addressDigits[i] = char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    id.spaces[0] = id.spaces[1] = ' ';
    id.ownId = hw->ownId;
    id.selection = hw->selectionSetting;
    id.options = uint16_t((wide ? IdentityWide : 0) | (hw->adapterFlags & AdParity ? IdentityParity : 0)
                          | ((hw->adapterFlags & AdOptions) >> adOptionsShift) << identityOptionsShift);
    for (uint8_t t = 0; t < targetsMax; ++t) {
        id.targets[t].limit = hw->targetQueues[t].limitBInUse();
        id.targets[t].setting = hw->modeTable->getSetting(hw, t);
        id.targets[t].fast = hw->modeTable->fastGet(hw, t) ? 1 : 0;
    }
}

void writeIdentity(AdapterBlock* a, AdapterIdentity const& id)
{
    Hw* hw = &a->hardware;
    for (uint32_t t = 0; t < targetsMax; ++t)
        hw->targetQueues[t].limitBInUse() = id.targets[t].limit;
    hw->ownId = id.ownId & 0x0F;
    hw->write(RegOwnId, hw->ownId);
    hw->selectionSetting = id.selection & 3;
    hw->write(RegSelectionSetting, uint8_t(hw->selectionSetting << selectionShift));
    uint16_t const options = (id.options & IdentityOptions) >> identityOptionsShift;
    uint8_t const control = hw->read(RegScsiControl);
    hw->write(RegScsiControl,
              uint8_t((control & ~(scsiControlParity | scsiControlOptions))
                      | (id.options & IdentityParity ? scsiControlParity : 0) | options << scsiControlOptionsShift));
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~(AdParity | AdOptions))
                                | (id.options & IdentityParity ? AdParity : 0) | options << adOptionsShift);
}

uint32_t getAdapterProfile(AdapterBlock* a, AdapterProfile* out)
{
    Hw* hw = &a->hardware;
    AdapterIdentity id;
    readIdentity(a, &id);
    uint32_t* w = out->word;
    *out = {};
    w[ApKind] = profileKind;
    w[ApIdentityBytes] = 32;
    w[ApConstant32] = 0x8A6;
    w[ApConstant35] = 1000;
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(&id);
    for (uint32_t i = 0; i < w[ApIdentityBytes]; ++i)
        w[ApIdentity + i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    w[ApDriveMap] = a->biosFlags & biosDriveMap ? 1 : 0;
    w[ApBiosFlag2] = a->biosFlags & biosByte13Bit0 ? 1 : 0;
    w[ApRegisterMapping] = a->registerMapping;
    w[ApTargets] = hw->targetCount;
    w[ApRequestArea] = requestAreaSize;
    w[ApSelection] = ChipLayer::profilePercents[id.selection & 3];
    w[ApFirstDrive] = a->biosFlags & biosDriveMap ? a->firstBiosDrive : ChipLayer::noBiosDrive;
    w[ApOwnId] = id.ownId;
    bool fast = false;
    for (TargetSettings const& s : hw->targetSettings)
        fast = fast || (s.flags & SetFast);
    w[ApFastRates] = fast ? 2 : 1;
    w[ApChipTargets] = id.options & IdentityWide ? 16 : 8;
    for (uint32_t t = 0; t < targetsMax; ++t)
        w[ApUnits + t] = a->unitsPerTarget[t];
    w[ApParityOff] = id.options & IdentityParity ? 0 : 1;
    w[ApQueueDepth] = ChipLayer::profileQueueDepthMax >> ((id.options & IdentityOptions) >> identityOptionsShift);
    return 0;
}

uint32_t getAdapterProfileMask(AdapterProfile* out)
{
    *out = {};
    for (uint32_t word : adapterChangeable)
        out->word[word] = 1;
    for (uint32_t t = 0; t < targetsMax; ++t)
        out->word[ApUnits + t] = 1;
    return 0;
}

uint32_t setAdapterProfile(AdapterBlock* a, AdapterProfile const& in)
{
    if ((a->adapterState & StateInitialized) && adapterBusy(&a->hardware))
        return profileBusy;
    AdapterIdentity id;
    readIdentity(a, &id);
    uint32_t const* w = in.word;
    for (uint32_t t = 0; t < targetsMax; ++t)
        a->unitsPerTarget[t] = uint8_t(w[ApUnits + t] < unitsMax ? w[ApUnits + t] : unitsMax);
    id.selection = ChipLayer::percentCode(w[ApSelection]);
    id.ownId = uint8_t(w[ApOwnId] & 0x0F);
    id.options = uint16_t(id.options & ~(IdentityParity | IdentityOptions));
    if (w[ApParityOff] != 1)
        id.options |= IdentityParity;
    id.options |= uint16_t(ChipLayer::queueDepthCode(w[ApQueueDepth]) << identityOptionsShift);
    writeIdentity(a, id);
    return 0;
}

uint32_t getTargetProfile(TargetBlock* tb, TargetProfile* out)
{
    AdapterBlock* a = tb->adapter;
    Hw* hw = &a->hardware;
    uint32_t const t = tb->target & (targetsMax - 1);
    AdapterIdentity id;
    readIdentity(a, &id);
    TargetSettings const& s = hw->targetSettings[t];
    uint32_t* w = out->word;
    *out = {};
    w[TpKind] = profileKind;
    w[TpDrive] = ChipLayer::biosDriveOf(*a, t);
    w[TpLimit] = id.targets[t].limit;
    w[TpTaggedInUse] = a->queuingMask >> t & 1;
    w[TpTarget] = tb->target;
    w[TpUnit] = tb->unit;
    w[TpConstant20] = 255;
    bool const fastAllowed = s.flags & SetFast;
    w[TpHighestRate] = fastAllowed ? 200 : 100;
    w[TpWantedRate] = rateOfCode(uint8_t((s.wanted & SettingRateMask) >> 4), fastAllowed);
    bool const wantedWide = s.wanted & SettingWide;
    w[TpWantedOffset] = s.wanted & SettingOffsetMask ? (wantedWide ? offsetWideMax : offsetNarrowMax) : 0;
    w[TpChipWidth] = id.options & IdentityWide ? 16 : 8;
    w[TpWantedWidth] = width(s.wanted);
    uint8_t const inForce = id.targets[t].setting;
    if (inForce == SettingNegotiate) {
        w[TpRate] = ChipLayer::profileRateUndefined;
        w[TpHighestOffset] = offsetNarrowMax;
        w[TpOffset] = undefined8;
        w[TpWidth] = undefined8;
    } else {
        uint8_t const offset = inForce & SettingOffsetMask;
        w[TpRate] = offset ? rateOfCode(uint8_t((inForce & SettingRateMask) >> 4), id.targets[t].fast & 1) : 0;
        w[TpHighestOffset] = inForce & SettingWide ? offsetWideMax : offsetNarrowMax;
        w[TpOffset] = offset;
        w[TpWidth] = width(inForce);
    }
    w[TpTaggedAllowed] = s.flags & SetTagged ? 1 : 0;
    return 0;
}

uint32_t getTargetProfileMask(TargetProfile* out)
{
    *out = {};
    out->word[TpKind] = 2;
    for (uint32_t word : targetChangeable)
        out->word[word] = 1;
    return 0;
}

uint32_t setTargetProfile(TargetBlock* tb, TargetProfile const& in)
{
    AdapterBlock* a = tb->adapter;
    Hw* hw = &a->hardware;
    uint8_t const t = uint8_t(tb->target & (targetsMax - 1));
    TargetQueue* q = &hw->targetQueues[t];
    if (q->accepted || QueueTraits::targetInChip(hw, q))
        return profileBusy;
    AdapterIdentity id;
    readIdentity(a, &id);
    TargetSettings& s = hw->targetSettings[t];
    uint32_t const* w = in.word;
    uint8_t const inForce = id.targets[t].setting;
    uint32_t newWidth = width(s.wanted);
    uint8_t offset = s.wanted & SettingOffsetMask ? (newWidth == 16 ? offsetWideMax : offsetNarrowMax) : 0;
    uint32_t rate = rateOfCode(uint8_t((s.wanted & SettingRateMask) >> 4), s.flags & SetFast);
    bool due = false;
    if ((s.flags & SetWideWanted) && w[TpWantedWidth] != newWidth) {
        if (w[TpWantedWidth] < 16) {
            s.flags &= uint16_t(~SetWideAllowed);
            newWidth = inForce != SettingNegotiate && (inForce & SettingWide) ? 16 : 8;
        } else {
            s.flags |= SetWideAllowed;
            newWidth = 16;
        }
        if (offset)
            offset = 1;
        due = true;
    }
    if ((s.flags & SetSyncWanted) && (w[TpWantedRate] != rate || w[TpWantedOffset] != offset)) {
        rate = w[TpWantedRate];
        if (w[TpWantedOffset] != 0 && rate >= slowestRate) {
            s.flags |= SetSyncAllowed;
            offset = 1;
        } else {
            s.flags &= uint16_t(~SetSyncAllowed);
            offset = inForce != SettingNegotiate && (inForce & SettingOffsetMask) ? 1 : 0;
        }
        if (rate >= fastRateFrom)
            s.flags |= SetFast;
        else
            s.flags &= uint16_t(~SetFast);
        due = true;
    }
    if (due) {
        s.wanted = settingOf(rate, offset, newWidth);
        resetSetting(hw, t);
    }
    if (w[TpTaggedAllowed] == 1)
        s.flags |= SetTagged;
    else
        s.flags &= uint16_t(~SetTagged);
    bool const tagged = w[TpTaggedInUse] == 1 && (s.flags & SetTagged) && (a->queuingMask >> t & 1);
    tb->flags = tagged ? tb->flags | targetBlockTagged : tb->flags & ~targetBlockTagged;
    uint8_t const noTagging = hw->modeTable->noTaggingRegister;
    if (hw->modeIndex == Mode0 && noTagging != noRegister) {
        uint8_t const reg = uint8_t(noTagging + t / 8);
        uint8_t const bit = uint8_t(1u << (t % 8));
        uint8_t const v = hw->read(reg);
        hw->write(reg, s.flags & SetTagged ? uint8_t(v & ~bit) : uint8_t(v | bit));
    }
    // A limit of 0 would hold every request of the target for good.
    id.targets[t].limit = w[TpLimit] ? w[TpLimit] : 1;
    writeIdentity(a, id);
    return 0;
}

uint32_t saveChipState(AdapterBlock* a, ChipState* out)
{
    Hw* hw = &a->hardware;
    *out = {};
    bool const wasRunning = pauseIfRunning(hw);
    uint8_t const control = hw->read(RegHostControl);
    if (!wasRunning)
        out->flags |= StatePaused;
    if (control & HostInterruptEnable)
        out->flags |= StateInterruptsOn;
    for (uint32_t i = 0; i < hostCountBytes; ++i)
        out->hostCount[i] = hw->read(RegHostCount + i);
    for (uint32_t i = 0; i < scratchBytes; ++i)
        out->scratch[i] = hw->read(regScratchFirst + i);
    if (hw->chipFlags & ChHighRegisters)
        for (uint32_t i = 0; i < scratchHighBytes; ++i)
            out->scratchHigh[i] = hw->read(regScratchHighFirst + i);
    uint8_t const sequencerControl = hw->read(RegSequencerControl);
    hw->write(RegSequencerControl, SequencerLoadReset);
    hw->write(RegSequencerControl, SequencerLoad);
    hw->write(RegSequencerAddressLow, 0);
    hw->write(RegSequencerAddressHigh, 0);
    for (uint32_t i = 0; i < programMemoryBytes; ++i)
        out->program[i] = hw->read(RegSequencerProgram);
    hw->write(RegSequencerControl, SequencerLoadReset);
    hw->write(RegSequencerControl, sequencerControl);
    uint32_t const config = pciRead(hw, PciDeviceConfig);
    if (config & DeviceConfigWindowClosed)
        out->flags |= StateWindowClosed;
    if (config & DeviceConfigShortSlots)
        out->flags |= StateShortSlots;
    closeWindow(hw);
    uint8_t const slotSelect = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, slotBiosSettings);
    uint32_t const slotBytes = slotByteCount(hw, out->flags & StateShortSlots);
    for (uint32_t i = 0; i < slotBytes; ++i)
        out->slotBytes[i] = hw->read(RegSlotWindow + i);
    hw->write(RegSlotSelect, slotSelect);
    pciWrite(hw, PciDeviceConfig, config);
    if (family789xRevision3(a) && (pciRead(hw, PciCommand) & CommandInvalidate))
        out->flags |= StateInvalidate;
    restartAt(hw, hw->modeTable->idleAddress);
    if (wasRunning)
        unpause(hw);
    hw->flush();
    return 0;
}

uint32_t restoreChipState(AdapterBlock* a, ChipState const& in)
{
    Hw* hw = &a->hardware;
    pause(hw);
    for (uint32_t i = 0; i < hostCountBytes; ++i)
        hw->write(RegHostCount + i, uint8_t(in.hostCount[i]));
    for (uint32_t i = 0; i < scratchBytes; ++i)
        hw->write(regScratchFirst + i, in.scratch[i]);
    if (hw->chipFlags & ChHighRegisters)
        for (uint32_t i = 0; i < scratchHighBytes; ++i)
            hw->write(regScratchHighFirst + i, in.scratchHigh[i]);
    ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, in.program, programMemoryBytes);
    uint32_t config = pciRead(hw, PciDeviceConfig);
    setBits(config, DeviceConfigShortSlots, in.flags & StateShortSlots);
    pciWrite(hw, PciDeviceConfig, config);
    closeWindow(hw);
    hw->write(RegSlotSelect, slotBiosSettings);
    uint32_t const slotBytes = slotByteCount(hw, in.flags & StateShortSlots);
    for (uint32_t i = 0; i < slotBytes; ++i)
        hw->write(RegSlotWindow + i, in.slotBytes[i]);
    config = pciRead(hw, PciDeviceConfig);
    setBits(config, DeviceConfigWindowClosed, in.flags & StateWindowClosed);
    pciWrite(hw, PciDeviceConfig, config);
    if (family789xRevision3(a)) {
        uint32_t command = pciRead(hw, PciCommand);
        setBits(command, CommandInvalidate, in.flags & StateInvalidate);
        pciWrite(hw, PciCommand, command);
    }
    restartAt(hw, hw->modeTable->idleAddress);
    uint8_t const control = hw->read(RegHostControl);
    writeControl(hw,
                 uint8_t((control & ~(HostInterruptEnable | HostPause))
                         | (in.flags & StateInterruptsOn ? HostInterruptEnable : 0)
                         | (in.flags & StatePaused ? HostPause : 0)));
    hw->flush();
    return 0;
}

}
