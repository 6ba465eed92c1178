/*
 * Converts transfer rates between period factors, rate codes packed in a TransferWord, and speeds,
 * using small ordered tables. For negotiation, the fastestPeriodFactor routines give the limit for
 * a request's target, and the encodeTransfer routines pack a factor and an offset into a word. For
 * the adapter settings, fillTargetEntries turns stored and in-force values into speeds, and
 * applyTargetEntries turns wanted speeds back into stored codes. Both paths meet in
 * hw->targetSettings, so an applied entry changes what later negotiation calls return. In variant
 * 2 call order matters: fastestPeriodFactor2 may clear Set2DtClocking, which the encode and
 * slowest-factor routines then read.
 */
#include "drivers/scsi/u160/U160Rates.h"

#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

// Variant 0's rate codes 0-7: the fastest period factor and the speed, plain
// and in fast-20 terms.
struct OlderRate {
    uint8_t factor;
    uint16_t speed;
    uint8_t fast20Factor;
    uint16_t fast20Speed;
};
// A code alone does not fix the rate: code 0 is factor 25 plain but 12 in fast-20, so a reader
// also needs the target's fast-20 state.
constexpr OlderRate olderRates[wordOlderCodeMask + 1] = {
    { 25, 100, 12, 200 }, { 31, 80, 16, 160 }, { 37, 67, 19, 133 }, { 43, 57, 19, 36 },
    { 50, 50, 25, 36 },   { 56, 44, 25, 36 },  { 62, 40, 25, 36 },  { 68, 36, 25, 36 },
};

// Variants 1 and 2: the single-transition codes 0x13-0x1C and variant 2's
// double-transition codes 0x42-0x48, each with its period factor and speed.
struct NewerRate {
    uint8_t factor;
    uint16_t speed;
};
// Indexed by code minus rateSingleFirst: 0x15 is row 2, factor 12 and speed 200. The array size
// follows from the first and last code, so rows and constants must change together.
constexpr NewerRate singleRates[rateSingleLast - rateSingleFirst + 1] = {
    { 10, 400 }, { 11, 267 }, { 12, 200 }, { 16, 160 }, { 19, 133 },
    { 25, 100 }, { 31, 80 },  { 37, 67 },  { 43, 57 },  { 50, 50 },
};
// Codes 0x43-0x48 have the same speeds as the single codes 0x13-0x18 with the same low nibble.
// singleCodeOfNewer and variant2Caps depend on that pairing; 0x42 has no single-transition
// counterpart.
constexpr NewerRate dtRates[rateDtLast - rateDtFirst + 1] = {
    { 9, 800 }, { 10, 400 }, { 11, 267 }, { 12, 200 }, { 16, 160 }, { 19, 133 }, { 25, 100 },
};

// A period factor up to `upTo` takes `code`; the last row takes everything above.
struct FactorStep {
    uint8_t upTo;
    uint8_t code;
};
// Codes 0-2 appear twice, first for the fast-20 factors and then for the plain ones: factors 12
// and 25 both give code 0, and the fast-20 state tells them apart.
constexpr FactorStep olderFactorSteps[] = {
    { 12, 0 }, { 16, 1 }, { 20, 2 }, { 25, 0 }, { 31, 1 },   { 37, 2 },
    { 43, 3 }, { 50, 4 }, { 56, 5 }, { 62, 6 }, { 0xFF, 7 },
};
constexpr FactorStep singleFactorSteps[] = {
    { 10, 0x13 }, { 11, 0x14 }, { 12, 0x15 }, { 16, 0x16 }, { 19, 0x17 },
    { 25, 0x18 }, { 31, 0x19 }, { 37, 0x1A }, { 43, 0x1B }, { 0xFF, 0x1C },
};
constexpr FactorStep dtFactorSteps[] = {
    { 9, 0x42 }, { 10, 0x43 }, { 11, 0x44 }, { 12, 0x45 }, { 16, 0x46 }, { 19, 0x47 }, { 0xFF, 0x48 },
};

// A speed from `from` up takes `code`; below the last row the code is 0.
struct SpeedStep {
    uint16_t from;
    uint8_t code;
};
constexpr SpeedStep olderSpeedSteps[] = {
    { 200, 0 }, { 160, 1 }, { 133, 2 }, { 100, 0 }, { 80, 1 }, { 67, 2 },
    { 57, 3 },  { 50, 4 },  { 44, 5 },  { 40, 6 },  { 36, 7 },
};
constexpr SpeedStep singleSpeedSteps[] = {
    { 400, 0x13 }, { 267, 0x14 }, { 200, 0x15 }, { 160, 0x16 }, { 133, 0x17 },
    { 100, 0x18 }, { 80, 0x19 },  { 67, 0x1A },  { 57, 0x1B },  { 50, 0x1C },
};
constexpr SpeedStep dtSpeedSteps[] = {
    { 800, 0x42 }, { 400, 0x43 }, { 267, 0x44 }, { 200, 0x45 }, { 160, 0x46 }, { 133, 0x47 }, { 100, 0x48 },
};

// Takes the first row that fits, so rows must ascend in upTo. A factor between two rows takes the
// later one: with the single-transition table, 13 gives 0x16, the code of factor 16.
template <size_t N> uint8_t codeOfFactor(FactorStep const (&steps)[N], uint8_t factor)
{
    for (FactorStep const& step : steps)
        if (factor <= step.upTo)
            return step.code;
    // Not reached with the tables above, since their last row is 0xFF and matches any uint8_t.
    return steps[N - 1].code;
}

// Takes the first row that fits, so rows must descend in speed. A speed between two rows rounds
// down: with the single-transition table, 150 gives 0x17, the code of 133.
template <size_t N> uint8_t codeOfSpeed(SpeedStep const (&steps)[N], uint16_t speed)
{
    for (SpeedStep const& step : steps)
        if (speed >= step.from)
            return step.code;
    return 0;
}

constexpr uint8_t lowNibbleMask = 0x0F;
constexpr uint8_t wantedOffsetBits = 0x0F; // variant 0: the offset part of `wanted`
constexpr uint8_t wantedRateShift = 4;
constexpr uint16_t maxSpeedOlderFast20 = 200;
constexpr uint16_t maxSpeedOlder = 100;
// Variant 2: the fastest speed by the low nibble of the configured code.
struct SpeedCap {
    uint8_t below;
    uint16_t speed;
};
// Works for both kinds of code because they share low nibbles: 0x44 and 0x14 both have nibble 4
// and are capped at 400, while 0x48 and 0x18 fall past the last row to 100.
constexpr SpeedCap variant2Caps[] = { { 3, 800 }, { 5, 400 }, { 8, 200 } };
constexpr uint16_t variant2CapLast = 100;
// Variant 1: the fastest speed by the configured code.
constexpr SpeedCap variant1Caps[] = { { 0x15, 400 }, { 0x18, 200 } };
constexpr uint16_t variant1CapLast = 100;
// Register 0x1F bits the fill reads for the settings flags.
constexpr uint8_t senseBit0 = 0x01;
constexpr uint8_t senseBit2 = 0x04;
constexpr uint8_t senseBit3 = 0x08;

// The bounds are exclusive and must ascend. With variant1Caps, 0x14 gives 400, 0x15 gives 200 and
// 0x18 gives `last`.
uint16_t cap(SpeedCap const* caps, size_t count, uint8_t value, uint16_t last)
{
    for (size_t i = 0; i < count; ++i)
        if (value < caps[i].below)
            return caps[i].speed;
    return last;
}

// The modulo keeps the index inside the array, so an out-of-range target wraps onto another
// target's settings.
TargetSettings& settingsOf(Hw* hw, uint8_t target)
{
    return hw->targetSettings[target % targetsMax];
}

// The configured code and the flag must both agree. Clearing Set2DtClocking therefore moves a
// target to single transition while its rateCode stays as configured.
bool dtConditions(TargetSettings const& s)
{
    return isDtCode(s.rateCode) && (s.flags2 & Set2DtClocking);
}

bool busLimits(Hw* hw)
{
    return (hw->read(regBusLimit) & busLimitBit) || (hw->read(RegChipConfig) & chipConfigLimitBit);
}

// The low bits of `wanted` only say whether an offset is wanted at all; its size comes from the
// bus width, 8 when wide and 15 when narrow.
uint8_t offsetOlder(uint8_t wanted)
{
    if (!(wanted & wantedOffsetBits))
        return 0;
    return (wanted & WantedWide) ? offsetOlderWide : offsetOlderNarrow;
}

uint8_t widthOf(bool wide)
{
    return wide ? wideBusBits : narrowBusBits;
}

// Does nothing when no mode table is set or the mode has no such hook, so callers need not check
// first.
void loadTransfer(Hw* hw, uint8_t target, TransferWord word)
{
    if (hw->modeTable && hw->modeTable->setTargetTransfer)
        hw->modeTable->setTargetTransfer(hw, target, word);
}

}

bool isDtCode(uint8_t rateCode)
{
    return (rateCode & RateDt) && !(rateCode & RateSingleTransition);
}

// The code sits in bits 4-6 of `wanted`: 0x10 is code 1, which gives factor 16 with fast-20 and 31
// without.
uint8_t fastestFactorOlder(uint8_t wanted, bool fast20Permitted)
{
    OlderRate const& rate = olderRates[(wanted >> wantedRateShift) & wordOlderCodeMask];
    return fast20Permitted ? rate.fast20Factor : rate.factor;
}

uint8_t fastestFactorSingle(uint8_t rateCode)
{
    // Masking drops the wide bit that applyTargetEntries stores along with the rate code.
    uint8_t const code = rateCode & wordCodeMask;
    if (code < rateSingleFirst || code > rateSingleLast)
        return factorDefault;
    return singleRates[code - rateSingleFirst].factor;
}

uint8_t fastestFactorDt(uint8_t rateCode)
{
    uint8_t const code = rateCode & wordCodeMask;
    // The last code, 0x48, also leaves here; factorDefault is 25, the same factor as its table
    // row.
    if (code < rateDtFirst || code >= rateDtLast)
        return factorDefault;
    return dtRates[code - rateDtFirst].factor;
}

// Swaps the double-transition bit for the single-transition one, so 0x43 becomes 0x13 at the same
// speed. 0x42 would become 0x12, below the table, and is raised to 0x13.
uint8_t singleCodeOfNewer(uint8_t rateCode)
{
    if (uint8_t((rateCode & (wordCodeMask & ~RateDt)) | RateSingleTransition) < rateSingleFirst)
        return rateSingleFirst;
    // The wide bit survives on this path, so the result has to be masked before it is used as a
    // table index, as fastestFactorSingle does.
    return uint8_t((rateCode & ~RateDt) | RateSingleTransition);
}

uint8_t rateCodeOlder(uint8_t periodFactor)
{
    return codeOfFactor(olderFactorSteps, periodFactor);
}

uint8_t rateCodeSingle(uint8_t periodFactor)
{
    return codeOfFactor(singleFactorSteps, periodFactor);
}

uint8_t rateCodeDt(uint8_t periodFactor)
{
    return codeOfFactor(dtFactorSteps, periodFactor);
}

// The offset is kept to its field, so it never spills into the rate code.
TransferWord encodeTransferWord(uint8_t variant, bool dt, uint8_t periodFactor, uint8_t offset)
{
    // Factor 50 with offset 15 gives code 4 and the word 0x4F. The wide bit stays clear in the
    // words built here, for the newer variants too.
    if (variant == Variant0)
        return TransferWord(rateCodeOlder(periodFactor) << wordOlderCodeShift | (offset & wordOlderOffsetMask));
    uint8_t const code = dt ? rateCodeDt(periodFactor) : rateCodeSingle(periodFactor);
    // Double transition with factor 10 and offset 0x1F gives 0x1F43.
    return TransferWord((offset & wordOffsetMask) << wordOffsetShift | code);
}

uint8_t speedCodeOlder(uint16_t speed)
{
    return codeOfSpeed(olderSpeedSteps, speed);
}

uint8_t speedCodeSingle(uint16_t speed)
{
    return codeOfSpeed(singleSpeedSteps, speed);
}

uint8_t speedCodeDt(uint16_t speed)
{
    return codeOfSpeed(dtSpeedSteps, speed);
}

// Speeds 200 and 100 both give code 0, so the caller must record separately whether fast-20 is
// allowed. Only whether the offset is zero is kept, not its size.
uint8_t wantedOfSpeed(uint16_t speed, uint8_t offset, uint8_t width)
{
    return uint8_t(speedCodeOlder(speed) << wantedRateShift | (offset ? WantedSync : 0)
                   | (width == wideBusBits ? WantedWide : 0));
}

// Unlike encodeTransferWord, this sets the wide bit, because the settings entry carries the width
// together with the speed.
TransferWord wordOfSpeed(uint16_t speed, uint8_t offset, uint8_t width, bool dt)
{
    uint8_t const code = dt ? speedCodeDt(speed) : speedCodeSingle(speed);
    return TransferWord((offset & wordOffsetMask) << wordOffsetShift | code
                        | (width == wideBusBits ? transferWide : 0));
}

uint16_t speedOfOlder(uint8_t rateCode, bool fast20)
{
    OlderRate const& rate = olderRates[rateCode & wordOlderCodeMask];
    return fast20 ? rate.fast20Speed : rate.speed;
}

uint16_t speedOfVariant1(uint8_t rateCode)
{
    uint8_t const code = rateCode & wordCodeMask;
    // The last code, 0x1C, also takes this exit and gets 50, the same speed as its table row.
    if (code < rateSingleFirst || code >= rateSingleLast)
        return slowestSpeedNewer;
    return singleRates[code - rateSingleFirst].speed;
}

uint16_t speedOfVariant2(uint8_t rateCode)
{
    // Only the low nibble is used as the index, so the test for the kind of code has to come
    // first: nibble 2 is 800 in double transition but outside the single-transition table.
    uint8_t const low = rateCode & lowNibbleMask;
    if (isDtCode(rateCode)) {
        uint8_t const first = rateDtFirst & lowNibbleMask;
        return low >= first && low < (rateDtLast & lowNibbleMask) ? dtRates[low - first].speed
                                                                  : dtRates[rateDtLast - rateDtFirst].speed;
    }
    uint8_t const first = rateSingleFirst & lowNibbleMask;
    uint8_t const last = first + (rateSingleLast - rateSingleFirst);
    return low >= first && low < last ? singleRates[low - first].speed : slowestSpeedNewer;
}

// Walks the whole slot table and compares target numbers, so a request to any unit of the target
// counts.
bool hasActiveRequest(Hw* hw, uint8_t target)
{
    if (!hw->slotTable)
        return false;
    for (uint32_t slot = 0; slot < hw->requestSlotCount; ++slot) {
        Req* const r = hw->slotTable[slot];
        // A free slot may hold null or the list-end marker, and neither may be passed to targetOf.
        if (r == nullptr || r == ChipLayer::listEnd<Req>())
            continue;
        TargetUnit const* unit = targetOf(r);
        if (unit && unit->target == target)
            return true;
    }
    return false;
}

// The request must have a target unit with settings; neither pointer is checked here or in the two
// routines below.
uint8_t fastestPeriodFactor0(Hw*, Req* r)
{
    TargetSettings const& s = *targetOf(r)->settings;
    return fastestFactorOlder(s.wanted, s.flags & SetFast20Allowed);
}

uint8_t fastestPeriodFactor1(Hw* hw, Req* r)
{
    uint8_t const factor = fastestFactorSingle(targetOf(r)->settings->rateCode);
    // A smaller factor is faster, so factors 10 and 11 are raised to 12 when the bus limits. The
    // registers are read only when that could change the answer.
    return factor < factorLimited && busLimits(hw) ? factorLimited : factor;
}

uint8_t fastestPeriodFactor2(Hw* hw, Req* r)
{
    TargetSettings& s = *targetOf(r)->settings;
    if (!dtConditions(s)) {
        uint8_t const factor = fastestFactorSingle(singleCodeOfNewer(s.rateCode));
        return factor < factorLimited && busLimits(hw) ? factorLimited : factor;
    }
    uint8_t const factor = fastestFactorDt(s.rateCode);
    if (factor < factorLimited && busLimits(hw)) {
        // This outlasts the call: with code 0x42 on a limited bus the answer is 12, and
        // encodeTransfer2 then packs factor 12 as the single code 0x15 instead of 0x45.
        s.flags2 &= uint16_t(~Set2DtClocking); // no DT for this target
        return factorLimited;
    }
    return factor;
}

TransferWord encodeTransfer0(Hw*, uint8_t, uint8_t periodFactor, uint8_t offset)
{
    return encodeTransferWord(Variant0, false, periodFactor, offset);
}

TransferWord encodeTransfer1(Hw*, uint8_t, uint8_t periodFactor, uint8_t offset)
{
    return encodeTransferWord(Variant1, false, periodFactor, offset);
}

TransferWord encodeTransfer2(Hw* hw, uint8_t target, uint8_t periodFactor, uint8_t offset)
{
    return encodeTransferWord(Variant2, dtConditions(settingsOf(hw, target)), periodFactor, offset);
}

uint16_t slowestPeriodFactor0(Hw*, uint8_t)
{
    return slowestFactorOlder;
}

uint16_t slowestPeriodFactor1(Hw*, uint8_t)
{
    return slowestFactorSingle;
}

// The answer changes from 100 to 50 once fastestPeriodFactor2 has cleared the flag, so ask after
// it.
uint16_t slowestPeriodFactor2(Hw* hw, uint8_t target)
{
    return dtConditions(settingsOf(hw, target)) ? slowestFactorDt : slowestFactorSingle;
}

// Leaves each entry's queueSetting and rawTransfer untouched. The three pointers in `settings`
// must be valid.
void fillTargetEntries(Hw* hw, SettingsTargets const& settings)
{
    uint8_t const sense = hw->read(RegChipConfig);
    uint8_t const variant = hw->variantIndex;
    ModeTable const* mode = hw->modeTable;
    for (uint8_t t = 0; t < targetsMax; ++t) {
        TargetSettings const& s = hw->targetSettings[t];
        SettingsTargetEntry& e = settings.entries[t];
        // Without a mode table or its hook the word is 0, so the current offset reads as 0 and the
        // current width as narrow.
        TransferWord const word = mode && mode->getTargetTransfer ? mode->getTargetTransfer(hw, t) : 0;
        uint8_t const low = uint8_t(word);
        if (variant == Variant0) {
            // `configured` governs the maximum and wanted speeds, `inForce` the current one. The
            // same code 0 can thus show as 200 wanted and 100 current.
            bool const configured = s.flags & SetFast20Allowed;
            bool const inForce = mode && mode->isFast20Enabled && mode->isFast20Enabled(hw, t);
            e.maxSpeed = configured ? maxSpeedOlderFast20 : maxSpeedOlder;
            e.wantedSpeed = speedOfOlder(s.wanted >> wantedRateShift, configured);
            e.currentSpeed = speedOfOlder(low >> wordOlderCodeShift, inForce);
            e.currentOffset = low & wordOlderOffsetMask;
            e.wantedOffset = offsetOlder(s.wanted);
            // Follows the width now in force, not the wanted one.
            e.maxEntryOffset = (low & transferWide) ? offsetOlderWide : offsetOlderNarrow;
            e.currentClocking = ClockingPlain;
            e.wantedClocking = ClockingPlain;
        } else {
            e.currentOffset = (word >> wordOffsetShift) & wordOffsetMask;
            e.wantedOffset = s.maxOffset;
            e.maxEntryOffset = offsetNewerMax;
            if (variant == Variant1) {
                e.maxSpeed = cap(variant1Caps, sizeof variant1Caps / sizeof variant1Caps[0], s.rateCode & wordCodeMask,
                                 variant1CapLast);
                e.wantedSpeed = speedOfVariant1(s.rateCode);
                e.currentSpeed = speedOfVariant1(low);
                e.currentClocking = ClockingPlain;
                e.wantedClocking = ClockingPlain;
            } else {
                e.maxSpeed = cap(variant2Caps, sizeof variant2Caps / sizeof variant2Caps[0], s.rateCode & lowNibbleMask,
                                 variant2CapLast);
                e.wantedSpeed = speedOfVariant2(s.rateCode);
                e.currentSpeed = speedOfVariant2(low);
                // Judged by the configured code alone; Set2DtClocking is not consulted here.
                bool const dt = isDtCode(s.rateCode);
                e.entryFlags = dt ? uint16_t(e.entryFlags | EntryDtWanted) : uint16_t(e.entryFlags & ~EntryDtWanted);
                e.wantedClocking = dt ? ClockingDouble : ClockingSingle;
                e.currentClocking = isDtCode(low) ? ClockingDouble : ClockingSingle;
            }
        }
        // Cleared so that a filled record passed straight to applyTargetEntries changes nothing
        // until the caller marks entries.
        e.entryFlags &= uint16_t(~EntryApply);
        e.maxWidth = widthOf(sense & chipConfigWide);
        e.currentWidth = widthOf(low & transferWide);
        e.wantedWidth = widthOf(s.wanted & WantedWide);
    }
    // Both sense flags are dropped first, so a stale one cannot survive a refill; the other bits
    // are kept.
    uint16_t flags = uint16_t(*settings.settingsFlags & ~(SettingsSenseA | SettingsSenseB));
    if (variant != Variant0) {
        bool const bit2 = sense & senseBit2;
        bool const bit3 = sense & senseBit3;
        // With bit 0 clear, 0x08 gives flag A and 0x04 gives flag B. With bit 0 set, bit 2 alone,
        // as in 0x05, gives both. Other combinations give neither.
        if (!(sense & senseBit0)) {
            if (bit3 && !bit2)
                flags |= SettingsSenseA;
            else if (!bit3 && bit2)
                flags |= SettingsSenseB;
        } else if (bit2 && !bit3) {
            flags |= SettingsSenseA | SettingsSenseB;
        }
    }
    *settings.settingsFlags = flags;
    *settings.slowestSpeed = variant == Variant0 ? slowestSpeedOlder : slowestSpeedNewer;
}

// Stores the wanted values of each marked entry, then loads the chip if the target is idle.
// Unmarked entries are skipped entirely.
void applyTargetEntries(Hw* hw, SettingsTargetEntry* entries)
{
    uint8_t const variant = hw->variantIndex;
    for (uint8_t t = 0; t < targetsMax; ++t) {
        SettingsTargetEntry& e = entries[t];
        if (!(e.entryFlags & EntryApply))
            continue;
        TargetSettings& s = hw->targetSettings[t];
        if (variant == Variant0) {
            uint8_t const limit = e.wantedWidth < wideBusBits ? offsetOlderNarrow : offsetOlderWide;
            uint8_t const offset = e.wantedOffset < limit ? e.wantedOffset : limit;
            s.wanted = wantedOfSpeed(e.wantedSpeed, offset, e.wantedWidth);
            // This flag completes the byte above: 200 and 100 store the same rate code, and only
            // the flag makes the first fast-20.
            s.flags = e.wantedSpeed >= fast20SpeedMin ? uint16_t(s.flags | SetFast20Allowed)
                                                      : uint16_t(s.flags & ~SetFast20Allowed);
        } else {
            uint8_t const offset = e.wantedOffset < offsetNewerMax ? e.wantedOffset : offsetNewerMax;
            // The wanted clocking decides, and the entry's flag is rewritten to match, so a flag
            // the caller left from an earlier fill has no effect.
            if (variant == Variant2)
                e.entryFlags = e.wantedClocking == ClockingDouble ? uint16_t(e.entryFlags | EntryDtWanted)
                                                                  : uint16_t(e.entryFlags & ~EntryDtWanted);
            bool const dt = variant == Variant2 && (e.entryFlags & EntryDtWanted);
            TransferWord const word = wordOfSpeed(e.wantedSpeed, offset, e.wantedWidth, dt);
            // The low byte keeps the wide bit beside the code: speed 800 in double transition with
            // offset 0x1F on a narrow bus is 0x1F42, stored as rateCode 0x42 and maxOffset 0x1F.
            s.rateCode = s.rateCopy = uint8_t(word);
            s.maxOffset = s.offsetCopy = uint8_t(word >> wordOffsetShift);
            s.wanted = uint8_t(((word & transferWide) ? WantedWide : 0) | (s.maxOffset ? WantedSync : 0));
        }
        // The new settings are already stored; only the load is skipped, so the transfer setting
        // is not changed under a request in the chip.
        if (hasActiveRequest(hw, t))
            continue;
        // The word loaded is the negotiate mark or 0, not the rate just stored.
        TransferWord const word = (s.wanted & WantedAny) ? transferNegotiate : 0;
        if (variant != Variant1) {
            loadTransfer(hw, t, word);
            continue;
        }
        // Read before pausing, so that it records whether the sequencer was already paused. If it
        // was, the load runs directly and the pause is left in place.
        uint8_t const control = hw->read(RegHostControl);
        if (control & HostPause) {
            loadTransfer(hw, t, word);
            continue;
        }
        pauseSequencer(hw);
        loadTransfer(hw, t, word);
        // Puts back the value saved before the pause, in which HostPause was clear.
        hw->write(RegHostControl, control);
    }
}

}
