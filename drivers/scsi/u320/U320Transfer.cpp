#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Requests.h"

namespace U320 {

namespace {

enum Selector : uint32_t { SelectorA = 0, SelectorB = 1, SelectorC = 2 };

TransferSettings const& selected(TargetSettings const& r, Selector which)
{
    uint8_t const i = r.selector[which];
    return r.set[i < settingsSets ? i : uint8_t(SetChip)];
}

template <typename Test> bool wanted(TargetSettings const& r, Test test)
{
    return (test(selected(r, SelectorC)) && test(selected(r, SelectorB))) || test(r.set[SetNegotiated]);
}

bool early(Chip const& chip)
{
    return isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
}

}

bool wideWanted(TargetSettings const& r)
{
    return wanted(r, [](TransferSettings const& s) { return (s.flags & SettingsWide) != 0; });
}

bool synchronousWanted(TargetSettings const& r)
{
    return wanted(r, [](TransferSettings const& s) { return s.offset != 0; });
}

bool doubleTransitionWanted(TargetSettings const& r)
{
    return wanted(r, [](TransferSettings const& s) { return (s.options & OptionDoubleTransition) != 0; });
}

void writeTransferAnnex(Chip const& chip, uint8_t target, TransferSettings* s)
{
    PausedMode paused(chip, ModeConfig);
    TargetSettings& r = chip.hw->targets[target];
    write8(chip, RegTransferIndex, target);
    write8(chip, RegAnnexIndex, AnnexPrecomp);
    bool const fast = s->period <= PeriodFastest;
    uint8_t value = 0;
    if (!(r.driverOptions & DriverOptionsOwnAnnex) && (!early(chip) || fast))
        value = AnnexBase;
    if ((s->options & OptionPrecomp) && fast)
        value += r.driverOptions & DriverOptionsPrecomp;
    write8(chip, RegAnnexData, value);
    if (!early(chip)) {
        write8(chip, RegAnnexIndex, AnnexEntry6);
        write8(chip, RegAnnexData, (r.driverOptions >> 8) & DriverOptionsPrecomp);
    }
    write8(chip, RegAnnexIndex, AnnexPrecomp);
    for (uint8_t& b : r.annex)
        b = read8(chip, RegAnnexData);
}

void writeTransferSettings(Chip const& chip, uint8_t target, TransferSettings* s)
{
    writeTransferAnnex(chip, target, s);
    PausedMode paused(chip, ModeConfig);
    write8(chip, RegTransferIndex, target);
    bool const fast = s->period <= PeriodFastest;
    if (early(chip)) {
        write8(chip, RegTransferOffset, fast ? static_cast<uint8_t>(s->offset * 2) : s->offset);
        s->options &= OptionsEarlyMask;
        write8(chip, RegTransferPeriod, s->period == PeriodFastest ? uint8_t(PeriodEarlyFastest) : s->period);
        write8(chip, RegTransferOptions, fast ? s->options | OptionEarlyFast : s->options);
    } else {
        s->options &= OptionsMask;
        write8(chip, RegTransferOffset, s->offset);
        write8(chip, RegTransferPeriod, s->period);
        write8(chip, RegTransferOptions, s->options);
    }
    uint8_t v = read8(chip, RegTransferFlags) & ~(TransferWide | TransferUnitsOff | TransferPeriod9);
    if (s->flags & SettingsWide)
        v |= TransferWide;
    if (!(s->options & OptionUnits))
        v |= TransferUnitsOff;
    if (isLateRevision(chip.hw->deviceId, chip.hw->revision)) {
        v &= ~TransferLateClear;
        if (s->period == PeriodFastest + 1)
            v |= TransferPeriod9;
    }
    write8(chip, RegTransferFlags, v);
}

void resetTransferTable(Chip const& chip)
{
    for (uint8_t t = 0; t < chip.hw->targetCount && t < targetsMax; ++t) {
        {
            PausedMode paused(chip, ModeConfig);
            write8(chip, RegTransferIndex, t);
            write8(chip, RegTransferPeriod, PeriodAsync);
            write8(chip, RegTransferOffset, 0);
            write8(chip, RegTransferOptions, 0);
            write8(chip, RegTransferFlags, TransferUnitsOff);
        }
        writeTransferAnnex(chip, t, &chip.hw->targets[t].set[SetChip]);
    }
}

void dropPacketizedMode(Chip const& chip, uint8_t target)
{
    if (!(chip.hw->targets[target].set[SetChip].options & OptionUnits))
        return;
    PausedMode paused(chip, ModeConfig);
    write8(chip, RegTransferIndex, target);
    if (early(chip))
        write8(chip, RegTransferOptions, 0);
    write8(chip, RegTransferFlags, read8(chip, RegTransferFlags) | TransferUnitsOff);
}

void resetTargetToAsync(Chip const& chip, uint8_t target)
{
    TransferSettings& s = chip.hw->targets[target].set[SetChip];
    s = { PeriodAsync, 0, 0, 0 };
    writeTransferSettings(chip, target, &s);
}

void setTransferSettings(Chip const& chip, uint8_t target, TransferSettings* s)
{
    chip.hw->targets[target].set[SetChip] = *s;
    writeTransferSettings(chip, target, s);
}

void scheduleRenegotiation(Chip const& chip, uint8_t target)
{
    chip.hw->targets[target].flags |= TargetFlagRenegotiate;
    ModeRoutines const& r = chip.hw->modeRecord->routines;
    if (r.markQueuedForNegotiation(chip, target) == 0 && r.markHostChainForNegotiation)
        r.markHostChainForNegotiation(chip, target);
}

void negotiationComplete(TargetSettings* r)
{
    r->selector[SelectorC] = SetNegotiated;
    r->set[SetNegotiated] = r->set[SetChip];
}

void renegotiateAll(Chip const& chip)
{
    for (uint8_t t = 0; t < chip.hw->targetCount && t < targetsMax; ++t) {
        TargetSettings const& r = chip.hw->targets[t];
        if (wideWanted(r) || synchronousWanted(r))
            scheduleRenegotiation(chip, t);
        else
            resetTargetToAsync(chip, t);
    }
}

}

namespace U320 {

uint8_t beginTargetScan(Chip const& chip, TargetHwRecord* t)
{
    HwContext& hw = *chip.hw;
    if (!targetIdle(hw, t->target))
        return 1;
    TargetSettings& s = hw.targets[t->target];
    s.flags = static_cast<uint16_t>((s.flags & ~TargetFlagRenegotiate) | TargetFlagScanHold);
    if (s.set[SetChip].options & OptionUnits)
        writeTransferSettings(chip, t->target, &s.set[SetChip]);
    return 0;
}

uint8_t endTargetScan(Chip const& chip, TargetHwRecord* t)
{
    HwContext& hw = *chip.hw;
    if (!targetIdle(hw, t->target))
        return 1;
    TargetSettings& s = hw.targets[t->target];
    if (wideWanted(s) || synchronousWanted(s)) {
        dropPacketizedMode(chip, t->target);
        s.flags |= TargetFlagRenegotiate;
    } else {
        s.flags &= ~TargetFlagRenegotiate;
    }
    s.flags &= ~TargetFlagScanHold;
    return 0;
}

}
