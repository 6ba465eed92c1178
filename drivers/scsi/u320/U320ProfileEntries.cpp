#include "drivers/scsi/u320/U320ProfileEntries.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320StoredSettings.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint32_t limitMax = 0x7FFFFFFF;
constexpr uint8_t pairOn[2] = { 0x18, 3 };
constexpr uint16_t flag2Bit6 = 0x0040;
constexpr uint16_t flag2Bit9 = 0x0200;
constexpr uint16_t flag2Bit11 = 0x0800;
constexpr uint16_t flag2CodesBC = 0x0004;
constexpr uint32_t maskUpper = 0x10000;
constexpr uint16_t settingsTaggedAllowed = 0x0001; // TargetSettings flags
enum : uint8_t { selectorTransfer = 5, selectorRequest = 6, setRequest = 6 };
constexpr uint8_t optionCodeMin = 2;
constexpr uint8_t optionCodeMax = 6;
// Option bytes of the option codes 2-6.
constexpr uint8_t optionOfCode[] = { 0, 2, 3, 6, 7 };
constexpr uint8_t protocolHighBits = 0xF8;
enum : uint32_t { reg5D = 0x5D, reg3D = RegOptions3D };
constexpr uint8_t reg5DBit = 0x40;
constexpr uint8_t reg3DBit = 0x20;
constexpr uint16_t rateFastest = 1600;
constexpr uint16_t rateDoubleMin = 800;
constexpr uint16_t rateNarrowMax = 400;
constexpr uint16_t rateSlowest = 100;

AdapterControlBlock* adapterBlock(ChipHandle handle)
{
    return reinterpret_cast<AdapterControlBlock*>(handle);
}

uint32_t get32(uint8_t const* p, uint32_t offset)
{
    p += offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(uint8_t const* p, uint32_t offset)
{
    return static_cast<uint16_t>(p[offset] | p[offset + 1] << 8);
}

void put32(uint8_t* p, uint32_t offset, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        p[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool started(AdapterControlBlock const& a)
{
    return a.state & AdapterStarted;
}

bool reporting(AdapterControlBlock const& a)
{
    return a.hw.adapterFlags2 & adapterFlagReportTargets;
}

// The target holds requests: waiting for an index, queued or with a control
// block.
bool targetBusy(HwContext const& hw, uint32_t t)
{
    TargetQueue const& q = hw.targetQueues[t];
    return q.outstanding != 0 || q.waitingCount != 0 || q.waiting.head != nullptr;
}

uint16_t withBit(uint16_t word, uint16_t bit, bool on)
{
    return static_cast<uint16_t>(on ? (word | bit) : (word & ~bit));
}

// The transfer request of a target profile applied to the target's snapshot
// record.
void takeTransferRequest(uint8_t const* p, TargetSnapshot& r, TargetSettings& s, AdapterSnapshot const& snapshot)
{
    uint8_t offset = static_cast<uint8_t>(get32(p, TargetProfileOffset));
    uint8_t width = static_cast<uint8_t>(get32(p, TargetProfileWidth));
    uint16_t rate = static_cast<uint16_t>(get32(p, TargetProfileRate));
    uint8_t option = static_cast<uint8_t>(get32(p, TargetProfileOptionCode));
    uint32_t bits = get32(p, TargetProfileProtocolBits);
    bool const packetized = get32(p, TargetProfilePacketized) == 1;
    if (offset == 0) {
        option = optionCodeMin;
        rate = 0;
        bits = 0;
    }
    if (!(s.set[SetDefault].flags & SettingsWide))
        width = narrowBusBits;
    if (width < wideBusBits) {
        option = optionCodeMin;
        bits = 0;
        if (rate >= rateDoubleMin)
            rate = rateNarrowMax;
    }
    if (!packetized && rate >= rateFastest) {
        if (option != 4 && option != 6) {
            if (option != 5)
                option = 3;
            rate = rateDoubleMin;
        }
    } else if (!packetized && rate >= rateDoubleMin) {
        if (option != 4 && option != 5 && option != 6)
            option = 3;
    } else if (rate < rateSlowest) {
        option = optionCodeMin;
        bits = 0;
    }
    if (rate < snapshot.minimumSyncRate) {
        offset = 0;
        rate = 0;
    }
    if (option < optionCodeMin || option > optionCodeMax)
        option = optionCodeMin;

    bool change = false;
    TransferSettings& request = s.set[setRequest];
    if (width != r.width && width <= r.widthLargest) {
        if (width < wideBusBits) {
            request.flags &= ~SettingsWide;
            width = narrowBusBits;
        } else {
            request.flags |= SettingsWide;
            width = wideBusBits;
        }
        change = true;
    }
    bool const wasPacketized = r.flags & TargetSnapshotPacketized;
    if (s.set[SetDefault].offset != 0
        && (rate != r.rate || offset != r.offset || packetized != wasPacketized
            || (packetized && bits != r.protocolBits) || (!packetized && option != r.optionCode))) {
        change = true;
        s.flags = withBit(s.flags, TargetFlagPacketized, packetized);
        if (offset != 0) {
            request.offset = offset;
        } else {
            request.offset = 0;
            rate = snapshot.minimumSyncRate;
        }
    }
    if (change) {
        r.offset = offset;
        r.width = width;
        r.optionCode = option;
        r.protocolBits = bits;
        r.rate = rate;
        r.flags = withBit(r.flags, TargetSnapshotPacketized, packetized);
        r.flags |= TargetSnapshotChanged;
    }
}

}

void settingsFromRate(uint16_t rate, uint8_t offset, uint8_t width, uint8_t options, TransferSettings* out)
{
    struct Row {
        uint16_t rate;
        uint8_t doubleTransition;
        uint8_t single;
    };
    static constexpr Row rows[] = {
        { 1600, 0x08, 0x0A }, { 800, 0x09, 0x0A }, { 400, 0x0A, 0x0A }, { 267, 0x0B, 0x0B },
        { 200, 0x0C, 0x0C },  { 160, 0x0D, 0x0D }, { 133, 0x18, 0x18 }, { 100, 0x19, 0x19 },
        { 80, 0x32, 0x22 },   { 67, 0x32, 0x26 },  { 57, 0x32, 0x31 },
    };
    bool const doubleTransition = options & OptionDoubleTransition;
    uint8_t period = PeriodAsync;
    for (Row const& row : rows)
        if (rate >= row.rate) {
            period = doubleTransition ? row.doubleTransition : row.single;
            break;
        }
    out->period = period;
    out->offset = offset;
    out->options = options;
    out->flags = static_cast<uint8_t>((out->flags & ~SettingsWide) | (width == wideBusBits ? SettingsWide : 0));
}

void applyTargetTransfers(AdapterSnapshot* snapshot, AdapterControlBlock& a)
{
    HwContext& hw = a.hw;
    Chip const chip = chipOf(&a);
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSnapshot const& r = snapshot->targets[t];
        if (!(r.flags & TargetSnapshotChanged))
            continue;
        TargetSettings& s = hw.targets[t];
        s.selector[2] = selectorTransfer;
        s.selector[1] = selectorRequest;
        uint8_t const offset = r.offset < OffsetLargest ? r.offset : uint8_t(OffsetLargest);
        uint8_t option;
        if (r.flags & TargetSnapshotPacketized) {
            option = static_cast<uint8_t>(r.protocolBits);
        } else {
            option = r.optionCode >= optionCodeMin && r.optionCode <= optionCodeMax
                ? optionOfCode[r.optionCode - optionCodeMin]
                : 0;
            if (option & 1)
                option = static_cast<uint8_t>(option + (r.protocolBits & protocolHighBits));
        }
        settingsFromRate(r.rate, offset, r.width, option, &s.set[setRequest]);
        if (targetBusy(hw, t))
            continue; // left for later
        TransferSettings const& transfer = s.set[SetDefault];
        TransferSettings const& request = s.set[setRequest];
        TransferSettings const& negotiated = s.set[SetNegotiated];
        bool const renegotiate = ((transfer.flags & SettingsWide) && (request.flags & SettingsWide))
            || (transfer.offset != 0 && request.offset != 0) || (negotiated.flags & SettingsWide)
            || negotiated.offset != 0;
        if (renegotiate && hw.modeRecord)
            scheduleRenegotiation(chip, static_cast<uint8_t>(t));
        else
            s.flags &= ~TargetFlagRenegotiate;
    }
}

void snapshotWriteBack(AdapterSnapshot* s, AdapterControlBlock& a)
{
    HwContext& hw = a.hw;
    Chip const chip = chipOf(&a);
    PausedMode paused(chip, ModeConfig);
    if (!(s->flags & SnapshotUnchanged)) {
        uint8_t const id = s->ownId & ownIdMask;
        write8(chip, RegOwnId, id);
        write8(chip, RegOwnId2, id);
        hw.ownId = id;
        bool const codesBC = s->flags & SnapshotCodesBC;
        hw.adapterFlags2 = withBit(hw.adapterFlags2, flag2CodesBC, codesBC);
        hw.register88 = codesBC ? static_cast<uint8_t>((s->codeB & 7) << 4 | (s->codeC & 7))
                                : static_cast<uint8_t>((s->codeA & 0x0F) << 4 | (s->codeA & 0x0F));
        writeRegister88(chip);
        hw.adapterFlags = withBit(hw.adapterFlags, FlagRegister19Bit7, s->flags & SnapshotRegister19Bit7);
        writeRegister19Bit7(chip);
        bool const option = s->flags & SnapshotOption3DBit5;
        setModePointer(chip, ModeEnables);
        uint8_t const v5D = read8(chip, reg5D);
        write8(chip, reg5D, static_cast<uint8_t>(option ? (v5D | reg5DBit) : (v5D & ~reg5DBit)));
        setModePointer(chip, ModeConfig);
        uint8_t const v3D = read8(chip, reg3D);
        write8(chip, reg3D, static_cast<uint8_t>(option ? (v3D | reg3DBit) : (v3D & ~reg3DBit)));
        hw.adapterFlags = withBit(hw.adapterFlags, FlagOption3DBit5, option);
        hw.adapterFlags = static_cast<uint16_t>((hw.adapterFlags & ~FlagOption3D)
                                                | (((s->flags & SnapshotSizeCode) >> 2) << 9 & FlagOption3D));
        applyOption3D(chip);
        if (hw.flags3 & Flags3PairValid) {
            hw.pair[0] = s->pair[0];
            hw.pair[1] = s->pair[1];
            if (hw.modeRecord) {
                ModeRoutines const& r = hw.modeRecord->routines;
                if (r.writeRegisters154And155)
                    r.writeRegisters154And155(chip, hw.pair[0]);
                if (r.writeRegisters156And157)
                    r.writeRegisters156And157(chip, hw.pair[1]);
            }
        }
        hw.extra = s->extra;
    }
    applyTargetTransfers(s, a);
}

void snapshotApply(AdapterSnapshot* s, AdapterControlBlock& a)
{
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetQueue& q = a.hw.targetQueues[t];
        (q.freeze ? q.savedTaggedLimit : q.taggedLimit) = s->targets[t].taggedDepth;
    }
    snapshotWriteBack(s, a);
}

uint32_t getAdapterProfileMask(ChipHandle handle, uint8_t* p)
{
    AdapterControlBlock const& a = *adapterBlock(handle);
    struct Range {
        uint16_t first, last;
        uint32_t value;
    };
    static constexpr Range changeable[] = {
        { 0x78, 0x78, 1 },   { 0xA0, 0xB0, 1 },           { 0xCC, 0xCC, 1 },           { 0xD0, 0xD0, 1 },
        { 0xD8, 0xE8, 1 },   { 0xF4, 0xF4, 1 },           { 0xF8, 0xF8, 1 },           { 0x110, 0x120, 1 },
        { 0x128, 0x128, 1 }, { 0x13C, 0x13C, 1 },         { 0x148, 0x184, 1 },         { 0x1C8, 0x1C8, 1 },
        { 0x1CC, 0x1CC, 1 }, { 0x214, 0x238, maskUpper }, { 0x264, 0x264, maskUpper },
    };
    for (uint32_t i = 0; i < adapterProfileBytes; ++i)
        p[i] = 0;
    for (Range const& r : changeable)
        for (uint32_t at = r.first; at <= r.last; at += 4)
            put32(p, at, r.value);
    AdapterSnapshot s = {};
    snapshotTake(&s, a);
    if (s.flags & SnapshotExtraValid)
        put32(p, ProfileExtra, 1);
    if (!(a.hw.optionByte & OptionPairProfile))
        put32(p, ProfilePairSet, 0);
    return Accepted;
}

uint32_t setAdapterProfile(ChipHandle handle, uint8_t const* p)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    HwContext& hw = a.hw;
    if (started(a) && !adapterIdle(hw))
        return ProfileAdapterBusy;
    AdapterSnapshot s = {};
    snapshotTake(&s, a);
    hw.adapterFlags2 = withBit(hw.adapterFlags2, adapterFlagSettingsFirst, get32(p, ProfileSettingsFirst) & 1);
    uint32_t const l1 = get32(p, ProfileSettleTime);
    uint32_t const l2 = get32(p, ProfileBusCheckTime);
    hw.settleMilliseconds = l1 < limitMax ? l1 : limitMax;
    hw.busCheckMilliseconds = l2 < limitMax ? l2 : limitMax;
    hw.adapterFlags = withBit(hw.adapterFlags, FlagAlways, get32(p, ProfileAlways) == 1);

    uint32_t const ownId = get32(p, ProfileOwnId);
    bool const sameOwner = ownId == s.ownId && get32(p, ProfileBiosCompatible) == a.biosCompatible;
    if (!((!started(a) || sameOwner) && (get32(p, ProfileCapability) != 0 || get32(p, ProfileCodesBC) != 1)))
        return Rejected;
    // An id beyond the bus's would name no target and index past the
    // adapter's tables.
    if (ownId >= hw.targetCount || ownId >= targetsMax)
        return Rejected;
    constexpr uint32_t mustBeZeroA = 0x1D4, mustBeZeroB = 0x1D8, mustBeZeroC = 0x1DA;
    if (get32(p, mustBeZeroA) != 0 || get16(p, mustBeZeroB) != 0 || get32(p, mustBeZeroC) != 0)
        return Rejected;
    if (!started(a)) {
        hw.ownId = static_cast<uint8_t>(ownId);
        for (uint32_t t = 0; t < targetsMax; ++t)
            a.lunCount[t] = p[ProfileLunCounts + 4 * t];
        s.flags = withBit(s.flags, SnapshotCodesBC, get32(p, ProfileCodesBC) != 0);
        if (get32(p, ProfileCodesBC) == 0) {
            s.codeA = percentageCode(get32(p, ProfilePercentA));
        } else {
            s.codeB = percentageCode(get32(p, ProfilePercentB));
            s.codeC = percentageCode(get32(p, ProfilePercentC));
        }
        s.ownId = static_cast<uint8_t>(ownId);
        s.flags = withBit(s.flags, SnapshotOption3DBit5, get32(p, ProfileNotOption3D) != 1);
        uint32_t const pages = get32(p, ProfileBlockPages);
        uint16_t const sizeCode = pages < 49 ? 3 : pages < 97 ? 2 : pages < 193 ? 1 : 0;
        s.flags = static_cast<uint16_t>((s.flags & ~SnapshotSizeCode) | sizeCode << 2);
    }
    if (s.flags & SnapshotPairValid) {
        bool const on = get32(p, ProfilePairSet) == 1;
        s.pair[0] = on ? pairOn[0] : 0;
        s.pair[1] = on ? pairOn[1] : 0;
    }
    if (s.flags & SnapshotExtraValid)
        s.extra = p[ProfileExtra];
    hw.adapterFlags2 = withBit(hw.adapterFlags2, flag2Bit9, get16(p, ProfileFlag2Bit9) == 1);
    hw.adapterFlags2 = withBit(hw.adapterFlags2, flag2Bit11, get16(p, ProfileFlag2Bit11) == 1);
    hw.adapterFlags2 = withBit(hw.adapterFlags2, flag2Bit6, get32(p, ProfileProgramSaved) != 1);
    s.flags = withBit(s.flags, SnapshotRegister19Bit7, get32(p, ProfileRegister19Bit7) == 1);
    if (!started(a)) {
        bool const compatible = get32(p, ProfileBiosCompatible) == 1;
        hw.adapterFlags = withBit(hw.adapterFlags, FlagResetAtStart, compatible);
        for (TargetSettings& t : hw.targets)
            t.flags = withBit(t.flags, TargetFlagUninitialized, compatible);
        a.biosCompatible = get32(p, ProfileBiosCompatible);
    }
    s.flags &= ~SnapshotUnchanged;
    snapshotApply(&s, a);
    return Accepted;
}

uint32_t getTargetProfile(ChipHandle handle, uint8_t* p)
{
    TargetControlBlock const& target = *reinterpret_cast<TargetControlBlock*>(handle);
    AdapterControlBlock const& a = *target.adapter;
    HwContext const& hw = a.hw;
    struct TemplateWord {
        uint8_t offset;
        uint32_t value;
    };
    static constexpr TemplateWord templateWords[] = {
        { 0x00, 7 },    { 0x04, 1 },   { 0x08, 1 },   { 0x2C, 0x20 }, { 0x3C, 2 },          { 0x40, 1 },    { 0x48, 1 },
        { 0x54, 0xFF }, { 0x58, 200 }, { 0x5C, 200 }, { 0x64, 15 },   { 0x68, 15 },         { 0x70, 16 },   { 0x74, 8 },
        { 0x78, 8 },    { 0x7C, 1 },   { 0x94, 1 },   { 0x98, 0xFF }, { 0xA4, 0xFFFFFFFF }, { 0xA8, 0xBF },
    };
    for (uint32_t i = 0; i < targetProfileBytes; ++i)
        p[i] = 0;
    for (TemplateWord const& w : templateWords)
        put32(p, w.offset, w.value);
    if (!reporting(a))
        return ProfileReportingOff;
    uint32_t const t = target.target % targetsMax;
    AdapterSnapshot s = {};
    snapshotTake(&s, a);
    TargetSnapshot const& r = s.targets[t];
    TargetSettings const& settings = hw.targets[t];
    uint32_t bootOrder = 0xFFFF;
    if (hw.bios.flags & BiosValid)
        for (uint32_t i = 0; i < biosEntries; ++i)
            if (i >= hw.bios.first && i <= hw.bios.last && hw.bios.entry[i][0] == t) {
                bootOrder = hw.bios.first + i;
                break;
            }
    put32(p, TargetProfileBootOrder, bootOrder);
    put32(p, TargetProfileDepth, r.taggedDepth);
    put32(p, TargetProfileTagged, target.flags & targetBlockTagged);
    put32(p, TargetProfileFlag6, (settings.flags >> 6) & 1);
    put32(p, TargetProfileId, target.target);
    put32(p, TargetProfileLun, target.lun);
    put32(p, TargetProfileRateA, r.rateA);
    put32(p, TargetProfileRate, r.rate);
    put32(p, TargetProfileRateChip, r.rateChip);
    put32(p, TargetProfileOffsetLargest, r.offsetLargest);
    put32(p, TargetProfileOffset, r.offset);
    put32(p, TargetProfileOffsetChip, r.offsetChip);
    put32(p, TargetProfileWidthLargest, r.widthLargest);
    put32(p, TargetProfileWidth, r.width);
    put32(p, TargetProfileWidthChip, r.widthChip);
    put32(p, TargetProfileTaggedAllowed, settings.flags & settingsTaggedAllowed);
    put32(p, 0x80, 0);
    put32(p, 0x84, 0);
    uint8_t const options = settings.set[SetDefault].options;
    put32(p, TargetProfileQuickArbitration, (options & OptionQuickArbitration) ? 1 : 0);
    put32(p, TargetProfileUnits, (options & OptionUnits) ? 1 : 0);
    put32(p, TargetProfileDoubleTransition, (options & OptionDoubleTransition) ? 1 : 0);
    put32(p, TargetProfileOptionCode, r.optionCode);
    put32(p, TargetProfileOptionCodeChip, r.optionCodeChip);
    put32(p, TargetProfilePacketized, (r.flags & TargetSnapshotPacketized) ? 1 : 0);
    put32(p, TargetProfileProtocolBits, r.protocolBits);
    put32(p, TargetProfileProtocolBitsChip, r.protocolBitsChip);
    put32(p, TargetProfileSupported, r.supportedOptions);
    put32(p, TargetProfileAnnex, (r.flags & TargetSnapshotAnnex) ? 1 : 0);
    put32(p, TargetProfileFlag1, (hw.adapterFlags & FlagBreakpoints) ? (settings.flags >> 1) & 1 : 0);
    if (settings.flags & TargetFlagRenegotiate) {
        put32(p, TargetProfileProtocolBitsChip, 0xFFFFFFFF);
        put32(p, TargetProfileRateChip, 0xFFFF);
        put32(p, TargetProfileOffsetChip, 0xFF);
        put32(p, TargetProfileWidthChip, 0xFF);
        put32(p, TargetProfileOptionCodeChip, 0xFF);
    }
    return Accepted;
}

uint32_t getTargetProfileMask(ChipHandle, uint8_t* p)
{
    static constexpr uint8_t changeable[] = { 0x3C, 0x44, 0x5C, 0x68, 0x74, 0x7C, 0x94, 0x9C, 0xA0, 0xB8, 0xBC, 0xC4 };
    for (uint32_t i = 0; i < targetProfileBytes; ++i)
        p[i] = 0;
    for (uint8_t at : changeable)
        put32(p, at, 1);
    return Accepted;
}

uint32_t setTargetProfile(ChipHandle handle, uint8_t const* p)
{
    TargetControlBlock& target = *reinterpret_cast<TargetControlBlock*>(handle);
    AdapterControlBlock& a = *target.adapter;
    HwContext& hw = a.hw;
    if (!reporting(a))
        return ProfileReportingOff;
    uint32_t const t = target.target % targetsMax;
    if (targetBusy(hw, t))
        return ProfileTargetBusy;
    AdapterSnapshot s = {};
    snapshotTake(&s, a);
    TargetSnapshot& r = s.targets[t];
    TargetSettings& settings = hw.targets[t];
    takeTransferRequest(p, r, settings, s);
    settings.flags = withBit(settings.flags, settingsTaggedAllowed, get32(p, TargetProfileTaggedAllowed) == 1);
    bool const tagged = get32(p, TargetProfileTagged) == 1 && (settings.flags & settingsTaggedAllowed)
        && (a.taggedMask & (1u << t));
    target.flags = (target.flags & ~targetBlockTagged) | (tagged ? targetBlockTagged : 0);
    r.taggedDepth = get32(p, TargetProfileDepth);
    s.flags |= SnapshotUnchanged;
    snapshotApply(&s, a);
    return Accepted;
}

}
