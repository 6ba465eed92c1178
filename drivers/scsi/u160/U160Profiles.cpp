#include "drivers/scsi/u160/U160Profiles.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

static_assert(offsetof(AdapterSettings, ownId) == 0x20);
static_assert(offsetof(AdapterSettings, tuning) == 0x21);

constexpr uint32_t profileKindAdapter = 10;
constexpr uint32_t profileKindTarget = 6;
constexpr uint32_t profileKindTargetMask = 2;
constexpr uint32_t identityCopied = 32;
constexpr uint32_t programWordDefault = 0x11DB;
constexpr uint32_t programWordOwnLoad = 475;
constexpr uint32_t settleCountMax = 0x7FFFFFFF;
constexpr uint8_t modeHookAOn = 24;
constexpr uint8_t modeHookBOn = 3;
constexpr uint16_t speed800 = 800;
constexpr uint16_t speed400 = 400;
constexpr uint16_t speed100 = 100;
constexpr uint8_t undefined8 = 255;
using ChipLayer::biosByte13Bit0;
using ChipLayer::biosDriveMap;
constexpr uint32_t tuningA = 1; // settings bytes 0x21-0x23 as tuning[0-2]
constexpr uint32_t tuningB = 2;
constexpr uint32_t tuningMain = 0;

constexpr uint8_t tuningPercents[8] = { 16, 25, 50, 62, 75, 85, 90, 100 };
constexpr uint8_t tuningBelow[7] = { 20, 37, 56, 69, 80, 88, 95 };

struct Value {
    uint32_t word;
    uint32_t value;
};
constexpr Value adapterDefaults[] = {
    { 0, profileKindAdapter },
    { 1, 1 },
    { 10, identityCopied },
    { 11, 1 },
    { 12, 1 },
    { 13, 1 },
    { 14, 1 },
    { 15, 63 },
    { 16, 32 },
    { 18, 15 },
    { 19, 2 },
    { 21, 1 },
    { 22, 1 },
    { 24, 1 },
    { 27, 1 },
    { 29, 16 },
    { 30, 255 },
    { 31, 0xFFFFFFFF },
    { 32, 0xFFFFFFFF },
    { 33, programWordDefault },
    { 35, 1 },
    { 37, 100 },
    { 38, 100 },
    { 39, 100 },
    { 40, busSettleCountDefault },
    { 45, 32 },
    { 48, 1 },
    { 50, 1 },
    { 56, 1 },
    { 57, 1 },
    { 63, 1 },
    { 64, 1 },
    { 74, 7 },
    { 76, 8 },
    { 110, ChipLayer::profileQueueDepthMax },
    { 119, 1 },
    { 120, 2 },
    { 121, 1 },
    { 123, 12 },
    { 124, 12 },
    { 125, 1 },
    { 128, 200 },
    { 129, 200 },
    { 130, 15 },
    { 131, 15 },
    { 132, 16 },
    { 133, 16 },
};
constexpr uint32_t adapterMaskWords[] = { 36, 37, 38,  39,  40,  47,  48,  56,  57,  63,  64,  65,  66, 67,
                                          69, 74, 109, 110, 112, 113, 120, 121, 122, 123, 124, 125, 126 };
constexpr Value targetDefaults[] = {
    { 0, profileKindTarget },
    { 1, 1 },
    { 2, 1 },
    { 11, 32 },
    { 15, 2 },
    { 16, 1 },
    { 18, 1 },
    { 22, 200 },
    { 23, 200 },
    { 25, 15 },
    { 26, 15 },
    { 28, 16 },
    { 29, 8 },
    { 30, 8 },
    { 31, 1 },
    { 37, 1 },
};
constexpr uint32_t targetMaskWords[] = { TpQueue,       TpTaggedInUse,   TpWantedSpeed,   TpWantedOffset,
                                         TpWantedWidth, TpTaggedAllowed, TpWantedClocking };

uint32_t bit(uint32_t word, uint32_t mask)
{
    return word & mask ? 1 : 0;
}

uint16_t queueDepthFlags(uint32_t depth)
{
    return uint16_t(ChipLayer::queueDepthCode(depth) << 2);
}

bool initialized(AdapterBlock* a)
{
    return a->adapterState & StateInitialized;
}

bool targetBusy(Hw* hw, uint8_t t)
{
    if (!hw->targetQueues[t].wait.empty() || hasActiveRequest(hw, t))
        return true;
    bool found = false;
    for (Req* r = hw->adapterWait.head; !found && r && r != ChipLayer::listEnd<Req>(); r = r->link) {
        TargetUnit const* unit = targetOf(r);
        found = unit && unit->target == t;
    }
    return found;
}

// The settings record with the queue values of its target entries.
void fillSettings(AdapterSettings* s, Hw* hw)
{
    fillAdapterSettings(s, hw);
    for (uint32_t t = 0; t < targetsMax; ++t)
        s->targets[t].queueSetting = hw->targetQueues[t].limitBInUse();
}

uint8_t setNibble(uint8_t byte, uint8_t code)
{
    return uint8_t((byte & 0xF0) | (code & 0x0F));
}

}

uint32_t tuningPercent(uint8_t code)
{
    return tuningPercents[code < 8 ? code : 7];
}

uint8_t tuningCode(uint32_t percent)
{
    uint8_t code = 0;
    while (code < 7 && percent >= tuningBelow[code])
        ++code;
    return code;
}

uint32_t getAdapterProfile(AdapterBlock* a, AdapterProfileRecord* out)
{
    Hw* hw = &a->hardware;
    AdapterSettings s {};
    fillSettings(&s, hw);
    *out = {};
    for (Value const& v : adapterDefaults)
        out->word[v.word] = v.value;
    out->word[ApRequestArea] = requestAreaSize;
    uint8_t const* identity = reinterpret_cast<uint8_t const*>(&s);
    for (uint32_t i = 0; i < out->word[ApIdentityBytes]; ++i)
        out->word[ApIdentity + i / 4] |= uint32_t(identity[i]) << (8 * (i % 4));
    uint16_t const f2 = hw->adapterFlags2;
    out->word[ApNoBios] = bit(f2, Ad2ConfigNoBios);
    out->word[ApScanning] = bit(f2, Ad2ScanEnabled);
    out->word[ApDriveMap] = bit(a->biosFlags, biosDriveMap);
    out->word[ApEnable] = bit(s.settingsFlags, SettingsEnable);
    out->word[ApBiosFlag2] = bit(a->biosFlags, biosByte13Bit0);
    out->word[ApRegisterMapping] = a->registerMapping;
    out->word[ApTargets] = hw->targetCount;
    out->word[ApProgramWord] = f2 & Ad2ModeLoadsProgram ? programWordOwnLoad : programWordDefault;
    out->word[ApModeHooksFlag] = bit(s.settingsFlags, SettingsModeHooks);
    bool const split = s.settingsFlags & SettingsTuningSplit;
    out->word[ApTuningSplit] = split ? 1 : 0;
    if (hw->variantIndex == Variant0) {
        out->word[ApTuning] = ChipLayer::profilePercents[s.tuning[tuningMain] & 3];
    } else if (split) {
        out->word[ApTuningA] = tuningPercent(s.tuning[tuningA] & 0x0F);
        out->word[ApTuningB] = tuningPercent(s.tuning[tuningB] & 0x0F);
    } else {
        out->word[ApTuning] = tuningPercent(s.tuning[tuningMain] & 0x0F);
    }
    out->word[ApSettleCount] = hw->busSettleCount;
    out->word[ApFirstDrive] = a->biosFlags & biosDriveMap ? a->firstBiosDrive : ChipLayer::noBiosDrive;
    out->word[ApCommandBlockSize] = a->own.commandBlockSize;
    out->word[ApChannel] = hw->boardPosition;
    out->word[ApModeHooks] = (s.settingsFlags & SettingsHooksTaken) && (s.modeHookA || s.modeHookB) ? 1 : 0;
    out->word[ApLoadsOwnProgram] = f2 & Ad2ModeLoadsProgram ? 0 : 1;
    out->word[ApWord49] = bit(f2, Ad2ProfileWord49);
    out->word[ApBiosLevelHigh] = a->own.biosLevel[0] >> 4;
    out->word[ApBiosLevelHigh + 1] = uint32_t((a->own.biosLevel[0] & 0x0F) << 4 | a->own.biosLevel[1] >> 4);
    out->word[ApBiosLevelHigh + 2] = a->own.biosLevel[1] & 0x0F;
    out->word[ApOwnId] = s.ownId;
    uint16_t fastest = 0;
    for (SettingsTargetEntry const& e : s.targets)
        fastest = e.maxSpeed > fastest ? e.maxSpeed : fastest;
    out->word[ApSpeedClass] = fastest >= speed800 ? 4
        : fastest >= speed400                     ? 3
        : fastest >= 200                          ? 2
        : fastest >= speed100                     ? 1
                                                  : 0;
    out->word[ApBusWidth] = s.settingsFlags & SettingsWide ? 16 : 8;
    for (uint32_t t = 0; t < targetsMax; ++t)
        out->word[ApUnits + t] = a->unitsPerTarget[t];
    out->word[ApParityOff] = s.settingsFlags & SettingsParity ? 0 : 1;
    out->word[ApQueueDepth] = ChipLayer::profileQueueDepthMax >> ((s.settingsFlags & SettingsOptions) >> 2);
    out->word[ApBusSense] = (s.settingsFlags & (SettingsSenseA | SettingsSenseB)) >> 5;
    if (hw->variantIndex == Variant2) {
        out->word[ApVariant2A] = 1;
        out->word[ApVariant2B] = 2;
    }
    out->word[ApSeqEvent] = bit(hw->adapterFlags, AdSeqEventUsable);
    out->tail[0] = bit(f2, Ad2ProfileTail1);
    out->tail[1] = bit(f2, Ad2NoHostConfig);
    out->tail[2] = bit(f2, Ad2ProfileTail3);
    return ProfileDone;
}

uint32_t getAdapterProfileMask(AdapterBlock* a, AdapterProfileRecord* out)
{
    *out = {};
    for (uint32_t word : adapterMaskWords)
        out->word[word] = 1;
    for (uint32_t t = 0; t < targetsMax; ++t)
        out->word[ApUnits + t] = 1;
    out->half = 1;
    out->tail[0] = out->tail[1] = out->tail[2] = 1;
    if (!a)
        return ProfileDone;
    Hw* hw = &a->hardware;
    if (hw->variantIndex == Variant0)
        out->word[ApTuningSplit] = out->word[ApTuningA] = out->word[ApTuningB] = 0;
    if (!(hw->settingsBits & SbModeHooks))
        out->word[ApModeHooks] = 0;
    AdapterSettings s {};
    fillSettings(&s, hw);
    out->word[ApEnable] = bit(s.settingsFlags, SettingsEnableMirror);
    return ProfileDone;
}

uint32_t setAdapterProfile(AdapterBlock* a, AdapterProfileRecord const& in)
{
    Hw* hw = &a->hardware;
    if (initialized(a) && adapterBusy(hw))
        return ProfileAdapterBusy;
    AdapterSettings s {};
    fillSettings(&s, hw);
    hw->adapterFlags2 = uint16_t((hw->adapterFlags2 & ~(Ad2NoHostConfig | Ad2ProfileTail1))
                                 | (in.tail[1] & 1 ? Ad2NoHostConfig : 0) | (in.tail[0] == 1 ? Ad2ProfileTail1 : 0));
    hw->busSettleCount = in.word[ApSettleCount] > settleCountMax ? settleCountMax : in.word[ApSettleCount];
    if (!initialized(a))
        hw->ownId = uint8_t(in.word[ApOwnId] & ownIdMask);
    if ((initialized(a) && in.word[ApOwnId] != hw->ownId)
        || (in.word[ApModeHooksFlag] == 0 && in.word[ApTuningSplit] == 1))
        return ProfileRejected;
    for (uint32_t t = 0; t < targetsMax; ++t)
        a->unitsPerTarget[t] = uint8_t(in.word[ApUnits + t] < ChipLayer::unitsMax ? in.word[ApUnits + t]
                                                                                  : ChipLayer::unitsMax);
    if (hw->variantIndex == Variant0) {
        s.tuning[tuningMain] = uint8_t((s.tuning[tuningMain] & ~3) | ChipLayer::percentCode(in.word[ApTuning]));
    } else {
        if (in.word[ApTuningSplit] & 1)
            s.settingsFlags |= SettingsTuningSplit;
        else
            s.settingsFlags &= uint16_t(~SettingsTuningSplit);
        if (in.word[ApTuningSplit]) {
            s.tuning[tuningA] = setNibble(s.tuning[tuningA], tuningCode(in.word[ApTuningA]));
            s.tuning[tuningB] = setNibble(s.tuning[tuningB], tuningCode(in.word[ApTuningB]));
        } else {
            s.tuning[tuningMain] = setNibble(s.tuning[tuningMain], tuningCode(in.word[ApTuning]));
        }
    }
    s.ownId = uint8_t(in.word[ApOwnId] & ownIdMask);
    s.settingsFlags = uint16_t((s.settingsFlags & ~(SettingsParity | SettingsOptions))
                               | (in.word[ApParityOff] != 1 ? SettingsParity : 0)
                               | queueDepthFlags(in.word[ApQueueDepth]));
    if (in.word[ApMustBeZeroA] || in.word[ApMustBeZeroB])
        return ProfileRejected;
    if (s.settingsFlags & SettingsHooksTaken) {
        bool const on = in.word[ApModeHooks] == 1;
        s.modeHookA = on ? modeHookAOn : 0;
        s.modeHookB = on ? modeHookBOn : 0;
    }
    hw->adapterFlags2 = uint16_t((hw->adapterFlags2 & ~Ad2ModeLoadsProgram)
                                 | (in.word[ApLoadsOwnProgram] != 1 ? Ad2ModeLoadsProgram : 0));
    bool const enabled = s.settingsFlags & SettingsEnable;
    bool const change = (in.word[ApEnable] == 1 && !enabled) || (in.word[ApEnable] == 0 && enabled);
    if (change) {
        if (!(s.settingsFlags & SettingsEnableMirror))
            return ProfileRejected;
        s.settingsFlags ^= SettingsEnable;
    }
    s.settingsFlags &= uint16_t(~SettingsTargetsOnly);
    applyAdapterSettings(&s, hw);
    return ProfileDone;
}

uint32_t getTargetProfile(TargetBlock* tb, TargetProfileRecord* out)
{
    AdapterBlock* a = tb->adapter;
    Hw* hw = &a->hardware;
    if (!(hw->adapterFlags2 & Ad2ScanEnabled))
        return ProfileNoScanning;
    uint32_t const t = tb->target & (targetsMax - 1);
    AdapterSettings s {};
    fillSettings(&s, hw);
    SettingsTargetEntry const& e = s.targets[t];
    TargetSettings const& ts = hw->targetSettings[t];
    *out = {};
    uint32_t* w = out->word;
    for (Value const& v : targetDefaults)
        w[v.word] = v.value;
    w[TpDrive] = ChipLayer::biosDriveOf(*a, t);
    w[TpQueue] = e.queueSetting;
    w[TpTaggedInUse] = tb->flags & targetBlockTagged;
    w[TpSecondFlag] = bit(ts.flags2, Set2Profile);
    w[TpTarget] = tb->target;
    w[TpUnit] = tb->unit;
    w[TpConstant21] = undefined8;
    w[TpMaxSpeed] = e.maxSpeed;
    w[TpWantedSpeed] = e.wantedSpeed;
    w[TpMaxOffset] = e.maxEntryOffset;
    w[TpWantedOffset] = e.wantedOffset;
    w[TpMaxWidth] = e.maxWidth;
    w[TpWantedWidth] = e.wantedWidth;
    w[TpTaggedAllowed] = bit(ts.flags, SetTagged);
    w[TpPpr] = (ts.flags & SetPprAllowed) ? ((ts.flags & SetPprSecond) ? 2 : 1) : 0;
    w[TpWantedClocking] = e.wantedClocking;
    w[TpSeqEvent] = hw->adapterFlags & AdSeqEventUsable ? bit(ts.flags, SetSeqEventTarget) : 0;
    if (e.rawTransfer == transferNegotiate) {
        w[TpSpeed] = ChipLayer::profileRateUndefined;
        w[TpOffset] = undefined8;
        w[TpWidth] = undefined8;
        w[TpClocking] = 0;
    } else {
        w[TpSpeed] = e.currentSpeed;
        w[TpOffset] = e.currentOffset;
        w[TpWidth] = e.currentWidth;
        w[TpClocking] = e.currentClocking;
    }
    return ProfileDone;
}

uint32_t getTargetProfileMask(TargetProfileRecord* out)
{
    *out = {};
    for (uint32_t word : targetMaskWords)
        out->word[word] = 1;
    out->word[TpKind] = profileKindTargetMask;
    return ProfileDone;
}

uint32_t setTargetProfile(TargetBlock* tb, TargetProfileRecord const& in)
{
    AdapterBlock* a = tb->adapter;
    Hw* hw = &a->hardware;
    if (!(hw->adapterFlags2 & Ad2ScanEnabled))
        return ProfileNoScanning;
    uint8_t const t = uint8_t(tb->target & (targetsMax - 1));
    if (targetBusy(hw, t))
        return ProfileTargetBusy;
    AdapterSettings s {};
    fillSettings(&s, hw);
    SettingsTargetEntry& e = s.targets[t];
    TargetSettings& ts = hw->targetSettings[t];
    uint32_t const* word = in.word;
    uint32_t w = word[TpWantedWidth];
    uint32_t c = word[TpWantedClocking];
    uint32_t sp = word[TpWantedSpeed];
    uint32_t o = word[TpWantedOffset];
    if (o == 0) {
        c = ClockingSingle;
        sp = 0;
    }
    bool const wideWanted = ts.flags & SetWideWanted;
    if (!wideWanted)
        w = narrowBusBits;
    if (!wideWanted || w < wideBusBits) {
        c = ClockingSingle;
        if (sp >= speed800)
            sp = speed400;
    }
    if (hw->variantIndex != Variant2)
        c = ClockingSingle;
    else if (sp >= speed800)
        c = ClockingDouble;
    else if (sp < speed100)
        c = ClockingSingle;
    if (c != ClockingSingle && c != ClockingDouble)
        c = ClockingSingle;
    if (sp < s.slowestSpeed) {
        o = 0;
        sp = 0;
    }
    bool widthChanged = false;
    if (w != e.wantedWidth && w <= e.maxWidth) {
        if (w < wideBusBits) {
            w = ts.flags & SetWideInForce ? wideBusBits : narrowBusBits;
            ts.flags &= uint16_t(~SetWideAllowed);
        } else {
            ts.flags |= SetWideAllowed;
            w = wideBusBits;
        }
        widthChanged = true;
    } else {
        w = e.wantedWidth;
    }
    bool syncChanged = false;
    if ((ts.flags & SetSyncWanted) && (sp != e.wantedSpeed || o != e.wantedOffset || c != e.wantedClocking)) {
        if (o == 0)
            ts.flags &= uint16_t(~SetSyncAllowed);
        else
            ts.flags |= SetSyncAllowed;
        syncChanged = true;
    }
    if (widthChanged || syncChanged) {
        e.entryFlags |= EntryApply;
        e.wantedOffset = uint8_t(o > 0xFF ? 0xFF : o);
        e.wantedSpeed = uint16_t(sp > 0xFFFF ? 0xFFFF : sp);
        e.wantedWidth = uint8_t(w);
        e.wantedClocking = uint8_t(c);
    }
    if (word[TpTaggedAllowed] == 1)
        ts.flags |= SetTagged;
    else
        ts.flags &= uint16_t(~SetTagged);
    bool const tagged = word[TpTaggedInUse] == 1 && (ts.flags & SetTagged) && (a->queuingMask >> t & 1);
    tb->flags = tagged ? tb->flags | targetBlockTagged : tb->flags & ~targetBlockTagged;
    uint8_t const noTagging = hw->modeTable->registerMap.targetMask;
    if (hw->modeIndex == Mode0 && noTagging != noRegister) {
        uint8_t const reg = uint8_t(noTagging + t / 8);
        uint8_t v = uint8_t(hw->read(reg) | 1u << (t % 8));
        if (ts.flags & SetTagged)
            v = uint8_t(v & ~(1u << (t % 8)));
        hw->write(reg, v);
    }
    // A limit of 0 would hold every request of the target for good.
    e.queueSetting = word[TpQueue] ? word[TpQueue] : 1;
    hw->targetQueues[t].limitBInUse() = e.queueSetting;
    s.settingsFlags |= SettingsTargetsOnly;
    applyAdapterSettings(&s, hw);
    return ProfileDone;
}

}
