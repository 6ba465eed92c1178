#include "drivers/scsi/u320/U320Profile.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint32_t codeCount = 8;
constexpr uint8_t codeMask = codeCount - 1;
constexpr uint32_t percentages[codeCount] = { 16, 25, 50, 62, 75, 85, 90, 100 };
// The first percentage of each code but the first.
constexpr uint32_t codeThresholds[codeCount - 1] = { 20, 37, 56, 69, 80, 88, 95 };

constexpr uint8_t identityWide = 0x13;
constexpr uint8_t identityNarrow = 0x23;
constexpr char identityName[] = "SCSI ADAPTR";
constexpr uint32_t identityNameAt = 2;
constexpr uint32_t identityDeviceAt = 13;
constexpr uint32_t identityBusAt = 17;
constexpr uint32_t identitySlotAt = 20;
constexpr uint32_t identityRangeAt = 22;
constexpr uint32_t identitySpacesAt = 30;
constexpr uint32_t busNumberTop = 255;
constexpr uint32_t deviceNumberTop = 31;

constexpr uint16_t minimumSyncRate = 50;
constexpr uint32_t supportedOptions = 0xBF;
constexpr uint32_t supportedOptionsLate = 0xFF;
constexpr uint8_t annexFirstBits = 0x07;

enum : uint8_t { register4AOwn = 0x01, register4ALow = 0x04, register4AHigh = 0x08 };
enum : uint16_t { busStateLow = 0x0010, busStateHigh = 0x0020 };
enum : uint16_t {
    flag2Bit1 = 0x0002,
    flag2Bit2 = 0x0004,
    flag2ProgramLeftOut = 0x0040,
    flag2Bit5 = 0x0020,
    flag2Bit7 = 0x0080,
    flag2Bit9 = 0x0200,
    flag2Bit11 = 0x0800
};
constexpr uint16_t optionCodeShift = 9;

// The profile's template: the fields the entry does not fill, and the
// defaults of those it fills only in some cases.
struct TemplateWord {
    uint16_t offset;
    uint32_t value;
};
constexpr uint32_t noLimit = 0xFFFFFFFF;
constexpr uint32_t percentFull = 100;
constexpr TemplateWord profileTemplate[] = {
    { 0x00, 13 },
    { 0x04, 1 },
    { ProfileIdentityLength, identityBytes },
    { 0x2C, 1 },
    { 0x30, 1 },
    { 0x34, 1 },
    { 0x38, 1 },
    { 0x3C, 0x3F },
    { 0x40, 0x20 },
    { 0x48, 0x0F },
    { 0x4C, 2 },
    { 0x58, 1 },
    { 0x60, 1 },
    { 0x8C, noLimit },
    { 0x90, noLimit },
    { ProfilePercentB, percentFull },
    { ProfilePercentC, percentFull },
    { ProfilePercentA, percentFull },
};

// Rate classes of the profile by the rates of selector A's sets.
struct RateClass {
    uint16_t rate;
    uint32_t rateClass;
};
constexpr RateClass rateClasses[] = { { 1600, 5 }, { 800, 4 }, { 400, 3 }, { 200, 2 }, { 100, 1 } };

void put32(AdapterProfile* profile, uint32_t offset, uint32_t value)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(profile) + offset;
    for (uint32_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t bit(uint32_t word, uint32_t mask)
{
    return (word & mask) ? 1 : 0;
}

char hexDigit(uint32_t nibble)
{
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

TransferSettings const& selected(TargetSettings const& s, uint8_t selector)
{
    return s.set[selector < settingsSets ? selector : uint32_t(SetChip)];
}

uint8_t width(TransferSettings const& s)
{
    return (s.flags & SettingsWide) ? wideBusBits : narrowBusBits;
}

void fillTargets(AdapterSnapshot* snapshot, HwContext const& hw)
{
    bool const wide = hw.register4A & BusWide;
    bool const late = isLateRevision(hw.deviceId, hw.revision);
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSettings const& s = hw.targets[t];
        TransferSettings const& chip = s.set[SetChip];
        TransferSettings const& asked = selected(s, s.selector[1]);
        TargetSnapshot& r = snapshot->targets[t];
        r.flags = 0;
        if (asked.options & OptionDoubleTransition)
            r.flags |= TargetSnapshotDoubleTransition;
        if (s.flags & TargetFlagPacketized)
            r.flags |= TargetSnapshotPacketized;
        if (s.annex[0] & annexFirstBits)
            r.flags |= TargetSnapshotAnnex;
        r.rateA = transferRate(selected(s, s.selector[0]));
        r.rateChip = transferRate(chip);
        r.rate = transferRate(asked);
        r.offsetLargest = OffsetLargest;
        r.offsetChip = chip.offset;
        r.offset = asked.offset;
        r.widthLargest = wide ? wideBusBits : narrowBusBits;
        r.widthChip = width(chip);
        r.width = width(asked);
        r.optionCodeChip = optionCode(chip.options);
        r.optionCode = optionCode(asked.options);
        r.protocolBits = asked.options;
        if (!(s.flags & TargetFlagPacketized))
            r.protocolBits |= s.set[SetLimits].options & ~uint32_t(OptionsEarlyMask);
        r.protocolBitsChip = chip.options;
        r.supportedOptions = late ? supportedOptionsLate : supportedOptions;
    }
    snapshot->minimumSyncRate = minimumSyncRate;
    uint8_t const v = hw.register4A;
    bool const low = v & register4ALow;
    bool const high = v & register4AHigh;
    if (v & register4AOwn) {
        if (low && !high)
            snapshot->flags |= SnapshotBusState;
    } else {
        if (high && !low)
            snapshot->flags |= busStateLow;
        if (low && !high)
            snapshot->flags |= busStateHigh;
    }
}

void snapshotFillAdapter(AdapterSnapshot* s, AdapterControlBlock const& a)
{
    HwContext const& hw = a.hw;
    fillIdentity(a, s->identity);
    s->ownId = hw.ownId;
    s->flags = 0;
    if (hw.adapterFlags2 & flag2Bit2) {
        s->codeC = hw.register88 & codeMask;
        s->codeB = (hw.register88 >> 4) & codeMask;
        s->flags |= SnapshotCodesBC;
    } else {
        s->codeA = hw.register88 & codeMask;
    }
    if (hw.register4A & BusWide)
        s->flags |= SnapshotWide;
    if (hw.adapterFlags & FlagOption3DBit5)
        s->flags |= SnapshotOption3DBit5;
    s->flags |= static_cast<uint16_t>(((hw.adapterFlags & FlagOption3D) >> optionCodeShift) << 2);
    if (hw.adapterFlags2 & flag2Bit1)
        s->flags |= SnapshotCapability;
    fillTargets(s, hw);
    if (hw.flags3 & Flags3PairValid)
        s->flags |= SnapshotPairValid;
    s->pair[0] = hw.pair[0];
    s->pair[1] = hw.pair[1];
    if (hw.adapterFlags & FlagRegister19Bit7)
        s->flags |= SnapshotRegister19Bit7;
    s->extra = 0;
}

}

uint32_t codePercentage(uint8_t code)
{
    return percentages[code & codeMask];
}

uint8_t percentageCode(uint32_t percentage)
{
    uint8_t code = 0;
    while (code < codeCount - 1 && percentage >= codeThresholds[code])
        ++code;
    return code;
}

uint16_t transferRate(TransferSettings const& s)
{
    struct Row {
        uint8_t period;
        uint16_t doubleTransition;
        uint16_t single;
    };
    static constexpr Row rows[] = {
        { 0x08, 1600, 50 }, { 0x09, 800, 50 }, { 0x0A, 400, 400 }, { 0x0B, 267, 267 }, { 0x0C, 200, 200 },
    };
    constexpr Row other = { 0, 100, 50 };
    bool const doubleTransition = s.options & OptionDoubleTransition;
    Row const* row = &other;
    for (Row const& r : rows)
        if (r.period == s.period)
            row = &r;
    return doubleTransition ? row->doubleTransition : row->single;
}

uint8_t optionCode(uint8_t options)
{
    if (!(options & OptionDoubleTransition))
        return 2;
    return static_cast<uint8_t>(3 + ((options & OptionUnits) ? 1 : 0) + ((options & OptionQuickArbitration) ? 2 : 0));
}

void fillIdentity(AdapterControlBlock const& a, uint8_t* identity)
{
    HwContext const& hw = a.hw;
    identity[0] = (hw.register4A & BusWide) ? identityWide : identityNarrow;
    identity[1] |= hw.ownId;
    for (uint32_t i = 0; identityName[i]; ++i)
        identity[identityNameAt + i] = static_cast<uint8_t>(identityName[i]);
    // Nibbles above 9 take the codes after '9', as the record has them.
    for (uint32_t i = 0; i < 4; ++i)
        identity[identityDeviceAt + i] = static_cast<uint8_t>('0' + ((hw.deviceId >> (12 - 4 * i)) & 0x0F));
    uint32_t const bus = busNumberTop - (a.location.bus & busNumberTop);
    for (uint32_t i = 0; i < 3; ++i)
        identity[identityBusAt + 2 - i] = static_cast<uint8_t>('0' + bus / (i == 0 ? 1 : i == 1 ? 10 : 100) % 10);
    uint32_t const slot = deviceNumberTop - (a.location.device & deviceNumberTop);
    identity[identitySlotAt] = static_cast<uint8_t>('0' + slot / 10);
    identity[identitySlotAt + 1] = static_cast<uint8_t>('0' + slot % 10);
    Chip const chip = chipOf(const_cast<AdapterControlBlock*>(&a));
    uint32_t const range = pciRead32(chip, PciFirstRangeOffset) & ~1u;
    for (uint32_t i = 0; i < 8; ++i)
        identity[identityRangeAt + i] = static_cast<uint8_t>(hexDigit((range >> (28 - 4 * i)) & 0x0F));
    identity[identitySpacesAt] = ' ';
    identity[identitySpacesAt + 1] = ' ';
}

void snapshotTake(AdapterSnapshot* s, AdapterControlBlock const& a)
{
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetQueue const& q = a.hw.targetQueues[t];
        s->targets[t].taggedDepth = q.freeze ? q.savedTaggedLimit : q.taggedLimit;
    }
    snapshotFillAdapter(s, a);
}

uint32_t getAdapterProfile(ChipHandle handle, AdapterProfile* profile)
{
    AdapterControlBlock const& a = *reinterpret_cast<AdapterControlBlock*>(handle);
    HwContext const& hw = a.hw;
    AdapterSnapshot s = {};
    snapshotTake(&s, a);

    uint8_t* bytes = reinterpret_cast<uint8_t*>(profile);
    for (uint32_t i = 0; i < adapterProfileBytes; ++i)
        bytes[i] = 0;
    for (TemplateWord const& w : profileTemplate)
        put32(profile, w.offset, w.value);
    for (uint32_t i = 0; i < identityBytes; ++i)
        bytes[ProfileIdentity + i] = s.identity[i];

    uint16_t const f0 = hw.adapterFlags;
    uint16_t const f2 = hw.adapterFlags2;
    put32(profile, ProfileRebuildForced, bit(f2, adapterFlagRebuildForced));
    put32(profile, ProfileReportTargets, bit(f2, adapterFlagReportTargets));
    BiosData const& bios = hw.bios;
    put32(profile, ProfileBiosValid, bit(bios.flags, BiosValid));
    put32(profile, ProfileBiosPresent, bios.present == BiosFound ? BiosFound : BiosAbsent);
    if (bios.present == BiosFound) {
        put32(profile, ProfileBiosMajor, bios.version[0]);
        put32(profile, ProfileBiosMinor, bios.version[1]);
        put32(profile, ProfileBiosPatch, bios.version[2]);
    }
    put32(profile, ProfileRegister19Bit7, bit(s.flags, SnapshotRegister19Bit7));
    put32(profile, ProfileBiosFlagged, bit(bios.flags, BiosEntryFlagged));
    put32(profile, ProfileRegisterAccess, a.access.kind);
    put32(profile, ProfileTargetIds, hw.targetCount);
    put32(profile, ProfileControlBlocks, hw.controlBlocks);
    put32(profile, ProfileRegisterSnapshotBytes,
          (f2 & flag2ProgramLeftOut) ? registerSnapshotBytesShort : registerSnapshotBytes);
    put32(profile, ProfileChipAreaBytes, chipAreaBytes);
    put32(profile, ProfileCapability, bit(s.flags, SnapshotCapability));
    put32(profile, ProfileCodesBC, bit(s.flags, SnapshotCodesBC));
    if (s.flags & SnapshotCodesBC) {
        put32(profile, ProfilePercentB, codePercentage(s.codeB));
        put32(profile, ProfilePercentC, codePercentage(s.codeC));
    } else {
        put32(profile, ProfilePercentA, codePercentage(s.codeA));
    }
    put32(profile, ProfileSettleTime, hw.settleMilliseconds);
    put32(profile, ProfileBiosFirst, (bios.flags & BiosValid) ? bios.first : 0xFFFF);
    put32(profile, ProfileDiscovery, a.discoveryValue);
    put32(profile, ProfileSecondChannel, hw.secondChannel);
    put32(profile, ProfilePairSet, (s.flags & SnapshotPairValid) && (s.pair[0] || s.pair[1]) ? 1 : 0);
    put32(profile, ProfileProgramSaved, (f2 & flag2ProgramLeftOut) ? 0 : 1);
    put32(profile, ProfileFlag2Bit7, bit(f2, flag2Bit7));
    put32(profile, ProfileBiosCompatible, a.biosCompatible);
    put32(profile, ProfileSettingsFirst, bit(f2, flag2Bit5));
    put32(profile, ProfileBusCheckTime, hw.busCheckMilliseconds);
    put32(profile, ProfileAlways, bit(f0, FlagAlways));
    put32(profile, ProfileOwnId, s.ownId);
    uint32_t rateClass = 0;
    for (TargetSnapshot const& t : s.targets)
        for (RateClass const& c : rateClasses)
            if (t.rateA == c.rate && c.rateClass > rateClass)
                rateClass = c.rateClass;
    put32(profile, ProfileRateClass, rateClass);
    put32(profile, ProfileBusWidth, (s.flags & SnapshotWide) ? wideBusBits : narrowBusBits);
    for (uint32_t t = 0; t < targetsMax; ++t)
        put32(profile, ProfileLunCounts + 4 * t, a.lunCount[t]);
    put32(profile, ProfileNotOption3D, (s.flags & SnapshotOption3DBit5) ? 0 : 1);
    put32(profile, ProfileBlockPages, 256u >> ((s.flags & SnapshotSizeCode) >> 2));
    put32(profile, ProfileBusState, (s.flags & SnapshotBusState) >> 4);
    put32(profile, ProfileLateRevision, isFamily(a.pciId) && hw.revision >= lateRevisionFirst ? 1 : 0);
    put32(profile, ProfileBreakpoints, bit(f0, FlagBreakpoints));
    put32(profile, ProfileFlag2Bit9, bit(f2, flag2Bit9));
    put32(profile, ProfileFlag2Bit11, bit(f2, flag2Bit11));
    put32(profile, ProfileExtra, s.extra);
    return Accepted;
}

}
