#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "platform/scsi/SpiMessages.h"

#include <algorithm>
#include <cassert>

namespace U320 {

// The chip's waiting queue: r's block first.
void insertFront(Chip const& chip, IoRequest* r);

namespace {

enum Selector : uint32_t { SelectorB = 1, SelectorC = 2 };

TransferSettings const& selected(TargetSettings const& S, Selector which)
{
    uint8_t const i = S.selector[which];
    return S.set[i < settingsSets ? i : uint8_t(SetChip)];
}

ModeRecord const& record(Chip const& chip)
{
    return *chip.hw->modeRecord;
}

uint8_t targetIdOf(IoRequest const* r)
{
    TargetHwRecord const* t = targetOf(r);
    assert(t && t->target < targetsMax);
    return t->target;
}

bool packetized(Chip const& chip, uint8_t target)
{
    return chip.hw->targets[target].set[SetChip].options & OptionUnits;
}

void setWide(TransferSettings& s, bool wide)
{
    s.flags = static_cast<uint8_t>(wide ? s.flags | SettingsWide : s.flags & ~SettingsWide);
}

bool pollBusEvents(Chip const& chip, uint8_t bits)
{
    return pollChip(chip, [&] { return (read8(chip, RegBusEvents) & bits) != 0; });
}

bool busReleased(Chip const& chip)
{
    return (read8(chip, RegInterruptStatus) & InterruptScsi) && (read8(chip, RegBusEvents) & BusEventBusFree);
}

// The target left the bus after the last byte: the sequencer starts over.
void takeBusFree(Chip const& chip)
{
    write8(chip, RegBusEvents, BusEventBusFree);
    restartAt(chip, record(chip).programStart);
    write8(chip, RegInterruptAck, InterruptScsi);
}

void selectPage(Chip const& chip, uint16_t index)
{
    write8(chip, RegPageLow, static_cast<uint8_t>(index));
    write8(chip, RegPageHigh, static_cast<uint8_t>(index >> 8));
}

void putBackFirst(Chip const& chip, IoRequest* r)
{
    record(chip).routines.releaseBusyEntry(chip, r);
    if (record(chip).routines.requeueAtFront) {
        selectPage(chip, r->index);
        record(chip).routines.requeueAtFront(chip, r);
    }
}

}

void limitTransfer(Chip const& chip, uint8_t target, TransferSettings* out)
{
    assert(target < targetsMax);
    TargetSettings const& settings = chip.hw->targets[target];
    *out = selected(settings, SelectorC);
    TransferSettings const& limit = selected(settings, SelectorB);
    out->offset = std::min(out->offset, limit.offset);
    out->period = std::max(out->period, limit.period);
    out->options &= limit.options;
    out->flags &= limit.flags;
    bool dt = out->options & OptionDoubleTransition;
    if (!(out->options & OptionUnits))
        out->period = std::max<uint8_t>(out->period, Spi::Factor80);
    if (settings.flags & TargetFlagScanHold) {
        out->offset = 0;
        setWide(*out, false);
        dt = false;
    } else if (!(read8(chip, RegBusWidth) & BusWide)) {
        setWide(*out, false);
        dt = false;
    }
    if (!(settings.flags & targetFlagPprRunning)) {
        out->period = std::max<uint8_t>(out->period, Spi::Factor40);
        dt = false;
    }
    if ((read8(chip, RegEnables4D) & BusNarrowTiming) || (read8(chip, RegBusWidth) & BusSingleEnded)) {
        out->period = std::max<uint8_t>(out->period, Spi::Factor20);
        dt = false;
    }
    if (!dt) {
        out->options = 0;
        out->period = std::max<uint8_t>(out->period, Spi::Factor40);
    } else if (isEarlyRevision(chip.hw->deviceId, chip.hw->revision) && out->period == Spi::Factor320) {
        out->period = Spi::Factor160;
    }
}

void answerWdtr(Chip const& chip, IoRequest* r)
{
    uint8_t const t = targetIdOf(r);
    TransferSettings s {};
    limitTransfer(chip, t, &s);
    s.period = PeriodAsync;
    s.offset = 0;
    s.options = 0;
    if (r->message[1] < (s.flags & SettingsWide))
        setWide(s, false); // the target asks for narrow transfers
    record(chip).routines.setTransferSettings(chip, t, &s);
    uint8_t const m[] = { Spi::MessageExtended, Spi::WdtrLength, Spi::ExtendedWdtr,
                          static_cast<uint8_t>(s.flags & SettingsWide) };
    std::copy(m, m + sizeof m, r->message);
    write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
    r->messageState = MessageWaits4;
    r->answerFlag = 1;
}

void answerSdtr(Chip const& chip, IoRequest* r)
{
    uint8_t const t = targetIdOf(r);
    TransferSettings s {};
    limitTransfer(chip, t, &s);
    setWide(s, chip.hw->targets[t].set[SetChip].flags & SettingsWide);
    s.options = 0;
    uint8_t const period = r->message[1];
    uint8_t const offset = r->message[2];
    if (offset != 0 && period <= PeriodAsync) {
        s.offset = std::min(s.offset, offset);
        s.period = std::max(s.period, period);
    } else {
        s.offset = 0;
    }
    record(chip).routines.setTransferSettings(chip, t, &s);
    uint8_t const m[] = { Spi::MessageExtended, Spi::SdtrLength, Spi::ExtendedSdtr, s.period, s.offset };
    std::copy(m, m + sizeof m, r->message);
    write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
    r->messageState = r->messageState == MessageAfterReject ? MessageAnswerAfterReject : MessageWaits5;
    r->answerFlag = 1;
}

uint8_t readMessageBytes(Chip const& chip, IoRequest* r, uint8_t n)
{
    if (n > messageBufferBytes)
        return 0;
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t const p = waitForBusRequest(chip);
        if (p == PhaseMessageIn) {
            r->message[i] = read8(chip, RegBusBytePeek);
            if (i + 1 < n)
                read8(chip, RegBusByte);
            continue;
        }
        if (p == PhaseNone) {
            recoverAdapter(chip, RecoverReadNoRequest);
            return PhaseNone;
        }
        if ((read8(chip, RegBusSignals) & (BusPhaseMask | BusAttention)) == (PhaseMessageOut | BusAttention)) {
            // The target wants to hear of the parity error.
            write8(chip, RegBusEvents, BusHandshakeClear);
            write8(chip, RegExpectedPhase, PhaseMessageOut);
            uint8_t const x = read8(chip, RegScsiControl3);
            uint8_t const y = read8(chip, RegOptions3D);
            write8(chip, RegOptions3D, y & ~options3DDrainOff);
            write8(chip, RegOptions3D, y | options3DDrainOff);
            write8(chip, RegInterruptAck, InterruptScsi);
            write8(chip, RegScsiControl3, x & ~ScsiControl3Parity);
            write8(chip, RegBusByte, Spi::MessageParityError);
            write8(chip, RegScsiControl3, x | ScsiControl3Parity);
        }
        return i;
    }
    return n;
}

uint8_t sendMessageByte(Chip const& chip, IoRequest*, uint8_t message)
{
    if (waitForBusRequest(chip) != PhaseMessageOut) {
        recoverAdapter(chip, RecoverByteNoMessageOut);
        return PhaseNone;
    }
    write8(chip, RegExpectedPhase, PhaseMessageOut);
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegBusByte, message);
    pollBusEvents(chip, BusEnded);
    if (busReleased(chip)) {
        takeBusFree(chip);
        return 0;
    }
    recoverAdapter(chip, RecoverByteNotReleased);
    return PhaseNone;
}

uint8_t endMessageExchange(Chip const& chip, IoRequest* r)
{
    restartAt(chip, record(chip).programStart);
    write8(chip, RegEnables57, read8(chip, RegEnables57) & ~Enables57Release);
    read8(chip, RegBusByte); // the reply's last byte
    if (!pollBusEvents(chip, BusEnded)) {
        recoverAdapter(chip, RecoverExchangeNotReleased);
        return PhaseNone;
    }
    putBackFirst(chip, r);
    if (!packetized(chip, targetIdOf(r))) {
        if (record(chip).routines.withdrawTargetForReset)
            record(chip).routines.withdrawTargetForReset(chip, r);
    } else {
        targetRecovery(chip, r, RecoverySettingsDone);
    }
    write8(chip, RegBusEvents, BusEventBusFree);
    return 0;
}

uint8_t sendFinalMessageByte(Chip const& chip, IoRequest* r)
{
    write8(chip, RegBusEvents, BusHandshakeClear);
    if (r->messageState == MessageAfterReject)
        write8(chip, RegBusByte, r->message[3]);
    else if (r->messageState == MessageAnswerAfterReject)
        write8(chip, RegBusByte, r->message[4]);
    waitForBusRequest(chip);
    if (busReleased(chip)) {
        takeBusFree(chip);
        putBackFirst(chip, r);
        r->messageState = MessageIdle;
    }
    return 0;
}

void abortActiveRequest(Chip const& chip, IoRequest* r, uint8_t reason)
{
    uint8_t const m = readModePointer(chip);
    setModePointer(chip, ModeChannel2);
    if (read8(chip, RegChannelClearAD) & FetchRunning) {
        pollChip(chip, [&] { return (read8(chip, RegChannelClearAD) & FetchEnded) != 0; });
    }
    uint16_t const fetching = static_cast<uint16_t>(read8(chip, RegPageHigh) << 8 | read8(chip, RegPageLow));
    if ((read8(chip, RegChannelClearAD) & FetchOfIndex) == FetchOfIndex && fetching == r->index) {
        // The chip is fetching r's block: it is marked, and ends unrun.
        r->reason = reason;
        r->state = StateTerminated;
        r->recoveryState = RecoveryWithdrawn;
        setModePointer(chip, ModeConfig);
        uint8_t const low = read8(chip, RegPageLow);
        uint8_t const high = read8(chip, RegPageHigh);
        selectPage(chip, r->index);
        write8(chip, RegPageBytes + CbControl, read8(chip, RegPageBytes + CbControl) | ControlAbortMark);
        write8(chip, RegPageLow, low);
        write8(chip, RegPageHigh, high);
    } else if (!removeFromHostChain(chip, r, reason) && !findInChipDoneList(chip, r)
               && !findInCompletionQueue(chip, r)) {
        ModeRoutines const& routines = record(chip).routines;
        if (packetized(chip, targetIdOf(r)))
            routines.abortPacketized(chip, r);
        else
            routines.abortWithMessage(chip, r);
    }
    if (chip.hw->modePointerCache != m)
        setModePointer(chip, m);
}

void requeueAtFront(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* t = targetOf(r);
    assert(t);
    bool const recordA = chip.hw->modeIndex == ModeEarly;
    write8(chip, RegPageBytes + (recordA ? CbLunA : CbLunB), t->lun);
    if (r->messageState != MessageAfterReject && r->messageState != MessageAnswerAfterReject)
        write8(chip, RegPageBytes + CbMessageControl, (r->flags & RequestTagged) ? MessageTagged : MessageUntagged);
    insertFront(chip, r);
}

}
