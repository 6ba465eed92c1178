#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "platform/scsi/SpiMessages.h"

#include <cassert>

namespace U320 {

namespace {

constexpr uint8_t periodSlowest = Spi::Factor5;
constexpr uint8_t periodDoubleMax = Spi::Factor10; // slower factors send no double transition
constexpr uint8_t offsetPacedMax = 0x7F;
constexpr uint8_t optionsUntaggedDouble = Spi::OptionDoubleTransition | Spi::OptionQuickArbitration;
constexpr uint8_t optionsWithUnits = 0x37;
constexpr uint8_t optionsWithoutUnits = 0x07;
constexpr uint8_t optionsNarrowPpr = 0x07; // a reply with none of these asks for no special transfer
// The bytes a target may keep in message-in phase while the layer rejects
// its message: more than any message has.
constexpr uint32_t rejectBytesMax = 256;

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

TargetSettings& settingsOf(Chip const& chip, IoRequest const* r)
{
    return chip.hw->targets[targetIdOf(r)];
}

TransferSettings current(Chip const& chip, IoRequest const* r)
{
    TransferSettings s {};
    record(chip).routines.limitTransfer(chip, targetIdOf(r), &s);
    return s;
}

void apply(Chip const& chip, IoRequest const* r, TransferSettings s)
{
    record(chip).routines.setTransferSettings(chip, targetIdOf(r), &s);
}

uint8_t busPhase(Chip const& chip)
{
    return read8(chip, RegBusSignals) & BusPhaseMask;
}

bool attention(Chip const& chip)
{
    return read8(chip, RegBusSignals) & BusAttention;
}

void waitAcknowledgeReleased(Chip const& chip)
{
    pollChip(chip, [&] { return !(read8(chip, RegBusSignals) & BusAcknowledge); });
}

// Raises attention, takes the byte offered and follows the target into the
// phase it goes to: false when the bus was lost (recovered with the reason).
bool askForMessageOut(Chip const& chip, uint8_t reason)
{
    write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
    read8(chip, RegBusByte);
    if (waitForBusRequest(chip) == PhaseNone) {
        recoverAdapter(chip, reason);
        return false;
    }
    write8(chip, RegExpectedPhase, busPhase(chip));
    return true;
}

enum class Rejected { sent, recovered };

// Takes the rest of the target's message with attention raised and answers
// MESSAGE REJECT in message out; unless told not to, waits for the next
// request and restarts after the message.
Rejected rejectWith(Chip const& chip, uint8_t noMessageOut, uint8_t noRequest, bool waitAfter = true)
{
    write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
    uint8_t p = PhaseMessageIn;
    for (uint32_t n = 0; n < rejectBytesMax && p == PhaseMessageIn; ++n) {
        read8(chip, RegBusByte);
        p = waitForBusRequest(chip);
    }
    if (p != PhaseMessageOut) {
        recoverAdapter(chip, noMessageOut);
        return Rejected::recovered;
    }
    write8(chip, RegExpectedPhase, PhaseMessageOut);
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegBusByte, Spi::MessageReject);
    if (!waitAfter)
        return Rejected::sent;
    if (waitForBusRequest(chip) == PhaseNone) {
        recoverAdapter(chip, noRequest);
        return Rejected::recovered;
    }
    restartAt(chip, record(chip).resumeAfterMessage);
    return Rejected::sent;
}

void setWide(TransferSettings& s, bool wide)
{
    s.flags = static_cast<uint8_t>(wide ? s.flags | SettingsWide : s.flags & ~SettingsWide);
}

TransferSettings& setInUse(TargetSettings& S)
{
    uint8_t const i = S.selector[2];
    return S.set[i < settingsSets ? i : uint8_t(SetChip)];
}

void endNegotiation(TargetSettings& S, IoRequest* r)
{
    negotiationComplete(&S);
    r->messageState = MessageIdle;
}

// A reply asking for more than the layer offered (a faster period, a larger
// offset) is refused like one it cannot take.
bool beyondOffer(TransferSettings const& offer, uint8_t period, uint8_t offset)
{
    return offset != 0 && (period < offer.period || offset > offer.offset);
}

bool lengthFits(uint8_t code, uint8_t length)
{
    switch (code) {
    case Spi::ExtendedSdtr:
        return length == Spi::SdtrLength;
    case Spi::ExtendedWdtr:
        return length == Spi::WdtrLength;
    case Spi::ExtendedPpr:
        return length == Spi::PprLength;
    default:
        return false;
    }
}

// The request's message ended and the target's bus is given up: it ends
// with the message failure.
void endWithMessageFailure(Chip const& chip, IoRequest* r)
{
    record(chip).routines.releaseBusyEntry(chip, r);
    bool const ended = pollChip(chip, [&] { return (read8(chip, RegBusEvents) & BusEnded) != 0; });
    if (!ended) {
        write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
        read8(chip, RegBusByte);
        if (sendMessageByte(chip, r, Spi::MessageAbortTaskSet) == PhaseNone)
            return;
    }
    if (read8(chip, RegBusEvents) & BusEventBusFree) {
        write8(chip, RegBusEvents, BusEventBusFree);
        write8(chip, RegInterruptAck, InterruptScsi);
    }
    r->reason = ReasonMessageFailed;
    retireRequest(chip, r);
}

// The extended message after the byte offered now (0x01): its length byte
// into the count register, then the message itself.
void takeExtendedMessage(Chip const& chip, IoRequest* r)
{
    read8(chip, RegBusByte);
    if (readMessageBytes(chip, r, 1) != 1)
        return;
    read8(chip, RegBusByte);
    write8(chip, record(chip).statusRegister, r->message[0]);
    r->answerFlag = 0;
    handleExtendedMessageIn(chip, r);
    if (r->answerFlag == 1)
        read8(chip, RegBusByte);
}

}

uint8_t waitForBusRequest(Chip const& chip)
{
    for (uint32_t pass = 0; pass < busRequestPasses; ++pass) {
        waitAcknowledgeReleased(chip);
        if (read8(chip, RegBusEvents) & BusFault)
            recoverAdapter(chip, RecoverBusFault);
        for (PollLimit limit(sequencerWaitDelays);;) {
            uint8_t const events = read8(chip, RegBusEvents);
            if (events & BusRequest)
                break;
            if ((events & BusEnded) && (read8(chip, RegInterruptStatus) & InterruptScsi))
                return PhaseNone;
            if (!limit.another())
                return PhaseNone;
            delayUs(chip, sequencerWaitMicroseconds);
        }
        uint8_t const phase = busPhase(chip);
        if ((phase == PhaseMessageIn || phase == PhaseStatus) && (read8(chip, RegBusEvents) & BusEventParity)) {
            write8(chip, RegBusEvents, BusEventParity);
            read8(chip, RegBusByte); // the bad byte is dropped
            continue;
        }
        return phase;
    }
    return PhaseNone;
}

uint8_t sendMessageBytes(Chip const& chip, IoRequest* r, uint32_t n)
{
    assert(n > 0 && n <= messageBufferBytes);
    if (waitForBusRequest(chip) != PhaseMessageOut)
        return 0;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        write8(chip, RegBusByte, r->message[i]);
        uint8_t const p = waitForBusRequest(chip);
        if (p == PhaseNone) {
            recoverAdapter(chip, RecoverByteSentNoRequest);
            return PhaseNone;
        }
        if (p != PhaseMessageOut) {
            write8(chip, RegBusEvents, BusHandshakeClear); // the target ended the message phase
            return 0;
        }
    }
    if (r->messageState == MessageAfterReject || r->messageState == MessageAnswerAfterReject)
        return sendFinalMessageByte(chip, r);
    write8(chip, RegBusEvents, BusHandshakeClear);
    write8(chip, RegBusByte, r->message[n - 1]);
    waitAcknowledgeReleased(chip);
    return 0;
}

uint8_t sendWdtr(Chip const& chip, IoRequest* r)
{
    TransferSettings const s = current(chip, r);
    r->messageState = MessageWdtrSent;
    uint8_t const m[] = { Spi::MessageExtended, Spi::WdtrLength, Spi::ExtendedWdtr,
                          static_cast<uint8_t>(s.flags & SettingsWide) };
    for (uint32_t i = 0; i < sizeof m; ++i)
        r->message[i] = m[i];
    return sendMessageBytes(chip, r, sizeof m);
}

uint8_t sendSdtr(Chip const& chip, IoRequest* r)
{
    TransferSettings const s = current(chip, r);
    r->messageState = MessageSdtrSent;
    uint8_t const m[] = { Spi::MessageExtended, Spi::SdtrLength, Spi::ExtendedSdtr, s.period, s.offset };
    for (uint32_t i = 0; i < sizeof m; ++i)
        r->message[i] = m[i];
    if (sendMessageBytes(chip, r, sizeof m) == PhaseNone)
        return PhaseNone;
    uint8_t const p = waitForBusRequest(chip);
    if (p == PhaseMessageIn && read8(chip, RegBusBytePeek) == Spi::MessageReject) {
        write8(chip, RegExpectedPhase, PhaseMessageIn);
        read8(chip, RegBusByte);
        if (waitForBusRequest(chip) == PhaseNone) {
            recoverAdapter(chip, RecoverSdtrRejectedNoRequest);
            return PhaseNone;
        }
        write8(chip, RegExpectedPhase, busPhase(chip));
    } else if (p == PhaseNone) {
        recoverAdapter(chip, RecoverSdtrNoRequest);
        return PhaseNone;
    }
    return 0;
}

uint8_t sendPpr(Chip const& chip, IoRequest* r)
{
    TransferSettings const s = current(chip, r);
    TargetSettings& S = settingsOf(chip, r);
    r->messageState = MessagePprSent;
    uint8_t period = s.period;
    uint8_t offset = s.offset;
    uint8_t const width = s.flags & SettingsWide;
    uint8_t options = s.options;
    if (width && offset && (s.options & OptionDoubleTransition) && s.period <= periodDoubleMax) {
        if (!(r->flags & RequestTagged)) {
            options = s.options & optionsUntaggedDouble;
            if (period == Spi::Factor160)
                period = Spi::Factor80;
        } else if (period <= Spi::Factor160) {
            if (!isLateRevision(chip.hw->deviceId, chip.hw->revision))
                options = s.options & ~Spi::OptionRetainTraining;
        } else {
            options = (s.options & OptionUnits) ? s.options & optionsWithUnits : s.options & optionsWithoutUnits;
        }
        S.set[SetChip].options |= options & OptionPrecomp;
        bool const early = isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
        if (((early && period <= Spi::Factor160) || period == Spi::Factor80) && offset > offsetPacedMax)
            offset = offsetPacedMax;
    } else {
        options = 0;
        if (period < Spi::Factor40)
            period = Spi::Factor40;
    }
    uint8_t const m[] = { Spi::MessageExtended, Spi::PprLength, Spi::ExtendedPpr, period, 0, offset, width, options };
    for (uint32_t i = 0; i < sizeof m; ++i)
        r->message[i] = m[i];
    return sendMessageBytes(chip, r, sizeof m);
}

void sendWdtrThenSdtr(Chip const& chip, IoRequest* r)
{
    TargetSettings& S = settingsOf(chip, r);
    if (!((wideWanted(S) || (S.flags & targetFlagWideAgain)) && r->messageState != MessageSdtrSent)) {
        sendSdtr(chip, r);
        return;
    }
    S.flags &= ~targetFlagWideAgain;
    if (sendWdtr(chip, r) == PhaseNone)
        return;
    uint8_t const p = waitForBusRequest(chip);
    if (p != PhaseMessageIn) {
        if (p == PhaseNone)
            recoverAdapter(chip, RecoverWdtrNoRequest);
        return;
    }
    if (read8(chip, RegBusBytePeek) != Spi::MessageReject)
        return; // the target answers with its own WDTR
    setWide(setInUse(S), false);
    setWide(S.set[SetNegotiated], false);
    if (synchronousWanted(S)) {
        if (askForMessageOut(chip, RecoverWdtrRejectedNoRequest))
            sendSdtr(chip, r);
    } else {
        read8(chip, RegBusByte);
        r->messageState = MessageIdle;
    }
}

void rejectMessage(Chip const& chip, IoRequest*)
{
    rejectWith(chip, RecoverRejectNoMessageOut, RecoverRejectNoRequest);
}

void handleSdtrReply(Chip const& chip, IoRequest* r)
{
    TargetSettings& S = settingsOf(chip, r);
    uint8_t const period = r->message[1];
    uint8_t const offset = r->message[2];
    TransferSettings s = current(chip, r);
    if ((offset != 0 && period > periodSlowest) || beyondOffer(s, period, offset)) {
        if (rejectWith(chip, RecoverSdtrReplyNoMessageOut, RecoverSdtrReplyNoRequest) == Rejected::recovered)
            return;
    } else {
        s.period = period;
        s.offset = offset;
        if (!(S.set[SetChip].flags & SettingsWide))
            setWide(s, false);
        apply(chip, r, s);
        r->answerFlag = 1;
    }
    endNegotiation(S, r);
}

void handleWdtrReply(Chip const& chip, IoRequest* r)
{
    TargetSettings& S = settingsOf(chip, r);
    TransferSettings s = current(chip, r);
    restartAt(chip, record(chip).resumeAfterMessage);
    // Never wider than offered.
    setWide(s, r->message[1] != Spi::WidthNarrow && (s.flags & SettingsWide));
    apply(chip, r, s);
    if (synchronousWanted(S)) {
        if (askForMessageOut(chip, RecoverWdtrReplyNoRequest))
            sendSdtr(chip, r);
        return;
    }
    read8(chip, RegBusByte);
    endNegotiation(S, r);
}

void handlePprReply(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetSettings& S = settingsOf(chip, r);
    uint8_t const period = r->message[1];
    uint8_t const offset = r->message[3];
    TransferSettings s = current(chip, r);
    if ((offset != 0 && period > periodSlowest) || beyondOffer(s, period, offset)) {
        if (rejectWith(chip, RecoverPprReplyNoMessageOut, RecoverPprReplyNoRequest) == Rejected::recovered)
            return;
        endNegotiation(S, r);
        return;
    }
    // Never wider than offered, and no protocol option that was not.
    bool const wide = r->message[4] != Spi::WidthNarrow && (s.flags & SettingsWide);
    uint8_t const options = r->message[5] & (s.options | OptionPrecomp);
    s.period = period;
    s.offset = offset;
    setWide(s, wide);
    if (!wide)
        S.flags &= ~targetFlagPprRunning;
    uint8_t const oldPrecomp = S.set[SetChip].options & OptionPrecomp;
    bool const doubleTransition = wide && (options & OptionDoubleTransition);
    if (doubleTransition) {
        S.flags |= targetFlagPprRunning;
        uint8_t o = static_cast<uint8_t>((s.options & ~(OptionPrecomp | OptionUnits))
                                         | (options & (OptionPrecomp | OptionUnits)) | OptionDoubleTransition);
        if (options & OptionUnits)
            o = static_cast<uint8_t>((o & ~Spi::OptionRetainTraining) | (options & Spi::OptionRetainTraining));
        else
            o &= OptionDoubleTransition | OptionQuickArbitration;
        o = static_cast<uint8_t>((o & ~OptionQuickArbitration) | (options & OptionQuickArbitration));
        s.options = o;
    } else {
        s.options = 0;
        S.flags &= ~targetFlagPprRunning;
        if (period <= Spi::Factor80 && !(options & optionsNarrowPpr)) {
            setWide(s, false);
            s.period = periodSlowest;
            s.offset = 0;
        }
    }
    if (options & OptionUnits)
        hw.adapterFlags2 |= adapterFlagPacketized;
    apply(chip, r, s);
    if (doubleTransition)
        S.set[SetChip].options = static_cast<uint8_t>((S.set[SetChip].options & ~OptionPrecomp) | oldPrecomp);
    if (hw.adapterFlags2 & adapterFlagPacketized)
        endMessageExchange(chip, r);
    else
        r->answerFlag = 1;
    endNegotiation(S, r);
}

void handleNegotiationStart(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint8_t const t = targetIdOf(r);
    TargetSettings& S = hw.targets[t];
    if (!attention(chip)) {
        restartAt(chip, record(chip).resumeWithoutAttention);
        return;
    }
    restartAt(chip, record(chip).resumeAfterMessage);
    if (busPhase(chip) != PhaseMessageOut) {
        resetTargetToAsync(chip, t);
        return;
    }
    uint32_t waiting = 0;
    switch (r->messageState) {
    case MessageWaits4:
    case MessageAfterReject:
        waiting = 4;
        break;
    case MessageWaits5:
    case MessageAnswerAfterReject:
        waiting = 5;
        break;
    case MessageWaits8:
        waiting = 8;
        break;
    default:
        break;
    }
    if (waiting) {
        if (sendMessageBytes(chip, r, waiting) != PhaseNone && r->messageState != MessageAfterReject)
            r->messageState = MessageIdle;
        return;
    }
    if (S.set[SetChip].options & OptionUnits)
        hw.adapterFlags2 |= adapterFlagPacketized;
    else
        hw.adapterFlags2 &= ~adapterFlagPacketized;
    if (r->messageState == MessageSdtrSent) {
        TransferSettings& now = S.set[SetChip];
        now = { PeriodAsync, 0, 0, static_cast<uint8_t>(now.flags & SettingsWide) };
        writeTransferSettings(chip, t, &now);
    } else {
        resetTargetToAsync(chip, t);
    }
    S.flags &= ~targetFlagPprRunning;
    bool const pprAllowed = !(read8(chip, RegEnables4D) & BusNarrowTiming)
        && !(read8(chip, RegBusWidth) & BusSingleEnded);
    if (!(doubleTransitionWanted(S) && pprAllowed)) {
        sendWdtrThenSdtr(chip, r);
        return;
    }
    S.flags |= targetFlagPprRunning;
    if (sendPpr(chip, r) == PhaseNone)
        return;
    uint8_t const p = waitForBusRequest(chip);
    if (p == PhaseMessageIn && read8(chip, RegBusBytePeek) == Spi::MessageReject) {
        S.flags &= ~targetFlagPprRunning;
        if (wideWanted(S) || synchronousWanted(S)) {
            if (askForMessageOut(chip, RecoverPprRejectedNoRequest))
                sendWdtrThenSdtr(chip, r);
        } else {
            read8(chip, RegBusByte);
            r->messageState = MessageIdle;
        }
    } else if (p == PhaseNone) {
        recoverAdapter(chip, RecoverPprNoRequest);
    }
    // Any other phase: the target's PPR follows as an extended message.
}

void handleMessageOut(Chip const& chip, IoRequest* r)
{
    write8(chip, RegExpectedPhase, PhaseMessageOut);
    if (!attention(chip)) {
        write8(chip, RegBusByte, Spi::MessageNoOperation);
    } else {
        uint32_t n = 0;
        switch (r->messageState) {
        case MessageWaits4:
            n = 4;
            break;
        case MessageWaits5:
            n = 5;
            break;
        case MessageWaits8:
            n = 8;
            break;
        default:
            break;
        }
        if (n) {
            if (sendMessageBytes(chip, r, n) == PhaseNone)
                return;
            endNegotiation(settingsOf(chip, r), r);
        } else {
            uint8_t const v = read8(chip, RegOptions3D);
            write8(chip, RegOptions3D, v & ~options3DDrainOff);
            write8(chip, RegOptions3D, v | options3DDrainOff);
            setModePointer(chip, ModeEnables);
            write8(chip, RegFlushStatus, read8(chip, RegFlushStatus) | flushStatusDrainOff);
            setModePointer(chip, ModeConfig);
            write8(chip, RegBusEvents, BusHandshakeClear | BusEventParity);
            write8(chip, RegInterruptAck, InterruptScsi);
            write8(chip, RegBusByte, r->singleMessage);
        }
    }
    for (uint32_t i = 0; i < acknowledgeReadsMax && (read8(chip, RegBusSignals) & BusAcknowledge); ++i) {}
}

void handleExtendedMessageIn(Chip const& chip, IoRequest* r)
{
    uint8_t const n = read8(chip, record(chip).statusRegister);
    // The count comes from the target: a message the buffer cannot hold, or
    // none at all, is refused unread.
    if (n == 0 || n > messageBufferBytes) {
        rejectMessage(chip, r);
        return;
    }
    uint8_t const got = readMessageBytes(chip, r, n);
    if (got != n) {
        if (got != PhaseNone)
            r->answerFlag = 1;
        return;
    }
    uint8_t const code = r->message[0];
    if (code == Spi::ExtendedModifyDataPointer || !lengthFits(code, n)) {
        rejectMessage(chip, r);
        return;
    }
    switch (r->messageState) {
    case MessageWdtrSent:
        if (code == Spi::ExtendedWdtr)
            handleWdtrReply(chip, r);
        return;
    case MessageSdtrSent:
        if (code == Spi::ExtendedSdtr)
            handleSdtrReply(chip, r);
        return;
    case MessagePprSent:
        if (code == Spi::ExtendedPpr)
            handlePprReply(chip, r);
        return;
    default:
        break;
    }
    if (code == Spi::ExtendedWdtr)
        answerWdtr(chip, r);
    else if (code == Spi::ExtendedSdtr)
        answerSdtr(chip, r);
    else
        rejectWith(chip, RecoverTargetPprNoMessageOut, RecoverTargetPprNoRequest);
}

void handleMessageIn(Chip const& chip, IoRequest* r)
{
    uint8_t const a = read8(chip, RegRejectContext);
    uint8_t b = read8(chip, RegBusBytePeek);
    if (b == Spi::MessageReject && (a & RejectOwnMessage)) {
        write8(chip, RegBusEvents, BusHandshakeClear);
        read8(chip, RegBusByte);
        waitForBusRequest(chip);
        if (read8(chip, RegBusEvents) & BusEnded) {
            restartAt(chip, record(chip).programStart);
        } else {
            uint8_t const got = readMessageBytes(chip, r, 1);
            if (got == PhaseNone)
                return; // the recovery ended the request
            if (got == 1 && read8(chip, RegBusBytePeek) == Spi::MessageExtended) {
                takeExtendedMessage(chip, r);
                r->messageState = MessageAfterReject;
                return;
            }
        }
        endWithMessageFailure(chip, r);
        return;
    }
    if (attention(chip) || b == Spi::ExtendedWdtr)
        return;
    b = read8(chip, RegBusBytePeek);
    switch (b) {
    case Spi::MessageExtended:
        takeExtendedMessage(chip, r);
        return;
    case Spi::MessageReject:
        if (a & (RejectOwnMessage | RejectOwnMessage2)) {
            write8(chip, RegExpectedPhase, PhaseMessageIn | BusAttention);
            read8(chip, RegBusByte);
            if (sendMessageByte(chip, r, Spi::MessageAbortTaskSet) == PhaseNone)
                return;
            record(chip).routines.releaseBusyEntry(chip, r);
            r->reason = ReasonMessageFailed;
            retireRequest(chip, r);
        }
        return;
    case Spi::MessageIgnoreWideResidue: {
        read8(chip, RegBusByte);
        if (waitForBusRequest(chip) == PhaseNone) {
            recoverAdapter(chip, RecoverResidueNoCount);
            return;
        }
        uint8_t const count = read8(chip, RegBusBytePeek);
        if (count != 0)
            record(chip).routines.adjustResidue(chip, r, count);
        return;
    }
    default:
        rejectWith(chip, RecoverOtherNoMessageOut, RecoverOtherNoMessageOut, false);
        return;
    }
}

bool handleMessagePhase(Chip const& chip, IoRequest* r, uint8_t code)
{
    switch (code) {
    case CodeNegotiation:
        handleNegotiationStart(chip, r);
        return true;
    case CodeMessageOut:
        handleMessageOut(chip, r);
        return true;
    case CodeMessageIn:
        handleMessageIn(chip, r);
        return true;
    case CodeExtendedMessageIn:
        handleExtendedMessageIn(chip, r);
        return true;
    default:
        return false;
    }
}

}
