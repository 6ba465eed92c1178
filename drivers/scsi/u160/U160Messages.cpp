#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160MessagesImpl.h"

#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "platform/scsi/SpiMessages.h"

#include <cassert>

namespace U160 {

namespace {

// Register-map entry 3: the program was sending a message of these kinds.
constexpr uint8_t programMessageBits = 0xA0;

// Takes message-in bytes until the target changes phase: the new phase, or
// InterruptGone when the bus failed or the target sent more than a message
// holds.
uint8_t takeRestOfMessage(Hw* hw)
{
    for (uint32_t i = 0; i < messageBytesMax; ++i) {
        acknowledge(hw);
        uint8_t const phase = waitForRequest(hw);
        if (phase != PhaseMessageIn)
            return phase;
    }
    return InterruptGone;
}

// After the last byte of a message sent by hand: ACK falls.
void waitAckReleased(Hw* hw)
{
    pollFor(hw, pollMax, [hw] { return !(hw->read(RegBusSignals) & SignalAck); });
}

// Raises attention and acknowledges the byte, waits for the next REQ and
// drops attention: false after a recovery.
bool takeByteWithAttention(Hw* hw, uint8_t reason)
{
    raiseAttention(hw);
    acknowledge(hw);
    if (waitForRequest(hw) == InterruptGone) {
        recoverBusPhase(hw, reason);
        return false;
    }
    dropAttention(hw);
    return true;
}

// After the layer's message: the target answers it, or refuses it with
// MESSAGE REJECT (true).
bool refusedAfterSend(Hw* hw, uint8_t reason)
{
    uint8_t const phase = waitForRequest(hw);
    if (phase == InterruptGone) {
        recoverBusPhase(hw, reason);
        return false;
    }
    return phase == PhaseMessageIn && peek(hw) == Spi::MessageReject;
}

// The number of bytes of the message an extended message's code names, or 0
// for a code the layer does not know by length.
uint8_t extendedLength(uint8_t code)
{
    switch (code) {
    case Spi::ExtendedSdtr:
        return Spi::SdtrLength;
    case Spi::ExtendedWdtr:
        return Spi::WdtrLength;
    case Spi::ExtendedPpr:
        return Spi::PprLength;
    default:
        return 0;
    }
}

uint8_t preparedBytes(uint8_t state)
{
    switch (state) {
    case MessageWdtrAnswer:
        return wdtrBytes;
    case MessageSdtrAnswer:
        return sdtrBytes;
    case MessagePprAnswer:
        return pprBytes;
    default:
        return 0;
    }
}

}

TargetUnit& unitOf(Req* r)
{
    TargetUnit* unit = targetOf(r);
    assert(unit && unit->target < targetsMax);
    return *unit;
}

void raiseAttention(Hw* hw)
{
    hw->write(RegBusSignals, RaiseAtn);
}

void dropAttention(Hw* hw)
{
    hw->write(RegBusSignals, hw->read(RegBusSignals) & PhaseMask);
}

void acknowledge(Hw* hw)
{
    hw->read(RegScsiData);
}

uint8_t peek(Hw* hw)
{
    return hw->read(RegScsiDataPeek);
}

void restartAtResume(Hw* hw)
{
    restartSequencerAt(hw, hw->modeTable->resumeAddress);
}

void programTransfer(Hw* hw, uint8_t target, TransferWord word)
{
    ModeTable const* m = hw->modeTable;
    if (m->beforeTransferChange)
        m->beforeTransferChange(hw);
    m->setTargetTransfer(hw, target, word);
    if (m->afterTransferChange)
        m->afterTransferChange(hw, word);
}

void resetTargetTransfer(Hw* hw, uint8_t target)
{
    hw->modeTable->setTargetTransfer(hw, target, 0);
    if (hw->modeTable->clearFast20)
        hw->modeTable->clearFast20(hw, target);
}

bool refuseMessage(Hw* hw, uint32_t resumeAt)
{
    raiseAttention(hw);
    uint8_t const phase = takeRestOfMessage(hw);
    if (phase != PhaseMessageOut) {
        recoverBusPhase(hw, RecoverRejectPhase);
        return false;
    }
    hw->write(RegBusSignals, PhaseMessageOut);
    hw->write(RegScsiEvent, ScsiClearAtn);
    hw->write(RegScsiData, Spi::MessageReject);
    if (waitForRequest(hw) == InterruptGone) {
        recoverBusPhase(hw, RecoverRejectRequest);
        return false;
    }
    restartSequencerAt(hw, resumeAt);
    return true;
}

void rejectMessage(Hw* hw)
{
    ModeTable const* m = hw->modeTable;
    // Modes 0 and 3 continue at an address of their own, the others where a
    // finished message exchange does.
    bool const own = hw->modeIndex == Mode0 || hw->modeIndex == Mode3;
    refuseMessage(hw, own ? m->rejectResumeAddress : entryResume);
}

uint8_t sendMessageBytes(Hw* hw, Req* r, uint32_t n)
{
    if (n == 0 || n > messageBufferBytes || waitForRequest(hw) != PhaseMessageOut)
        return 0;
    uint8_t count[3];
    for (uint8_t i = 0; i < 3; ++i)
        count[i] = hw->read(uint8_t(RegTransferCount + i));
    auto const restoreCount = [hw, &count] {
        for (uint8_t i = 0; i < 3; ++i)
            hw->write(uint8_t(RegTransferCount + i), count[i]);
    };
    for (uint32_t i = 0; i + 1 < n; ++i) {
        hw->write(RegScsiData, r->messageBuffer[i]);
        uint8_t const phase = waitForRequest(hw);
        if (phase == PhaseMessageOut)
            continue;
        if (phase == InterruptGone) {
            recoverBusPhase(hw, RecoverHandler);
            return messageBusFailed;
        }
        hw->write(RegScsiEvent, ScsiClearAtn);
        restoreCount();
        return 0;
    }
    hw->write(RegScsiEvent, ScsiClearAtn);
    hw->write(RegScsiData, r->messageBuffer[n - 1]);
    waitAckReleased(hw);
    restoreCount();
    return 0;
}

uint8_t readMessageBytes(Hw* hw, Req* r, uint8_t n)
{
    if (n > messageBufferBytes)
        return 0;
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t const phase = waitForRequest(hw);
        if (phase == PhaseMessageIn) {
            r->messageBuffer[i] = peek(hw);
            if (i + 1 < n)
                acknowledge(hw);
            continue;
        }
        if (phase == InterruptGone) {
            recoverBusPhase(hw, RecoverHandler);
            return messageBusFailed;
        }
        if ((hw->read(RegBusSignals) & (PhaseMask | SignalAtn)) == (PhaseMessageOut | SignalAtn)) {
            // The target asks for our message: a byte came with bad parity.
            hw->write(RegScsiEvent, ScsiClearAtn);
            hw->write(RegBusSignals, PhaseMessageOut);
            uint8_t const transfer = hw->read(RegScsiTransferControl);
            uint8_t const control = hw->read(RegScsiControl);
            hw->write(RegScsiControl, control & ~ScsiControlParity);
            hw->write(RegScsiControl, control | ScsiControlParity);
            hw->write(RegInterruptAck, InterruptScsi);
            hw->write(RegScsiTransferControl, transfer & ~transferAutoAck);
            hw->write(RegScsiData, Spi::MessageParityError);
            hw->write(RegScsiTransferControl, transfer | transferAutoAck);
        }
        return i;
    }
    return n;
}

void sendPendingMessage(Hw* hw, Req* r)
{
    hw->write(RegBusSignals, PhaseMessageOut);
    uint8_t const n = preparedBytes(r->messageState);
    if (!(hw->read(RegBusSignals) & SignalAtn)) {
        hw->write(RegScsiData, Spi::MessageNoOperation);
    } else if (n) {
        if (sendMessageBytes(hw, r, n) == messageBusFailed)
            return;
        r->messageState = MessageNone;
    } else {
        // The message an error left for the target.
        uint8_t const control = hw->read(RegScsiControl);
        hw->write(RegScsiControl, control & ~ScsiControlParity);
        hw->write(RegScsiControl, control | ScsiControlParity);
        hw->write(RegScsiEvent, ScsiClearAtn | ScsiParityError);
        hw->write(RegInterruptAck, InterruptScsi);
        if (hw->modeIndex == Mode4 || hw->modeIndex == Mode5)
            hw->write(RegBusSignals, (r->parityPhase & ScsiPhaseMismatch) ? PhaseMessageOut : PhaseMessageIn);
        hw->write(RegScsiData, r->pendingMessage);
    }
    for (uint32_t i = 0; i < messageOutReadsMax; ++i)
        if (!(hw->read(RegBusSignals) & SignalAck))
            return;
}

uint8_t sendWdtr(Hw* hw, Req* r)
{
    TargetSettings& s = *unitOf(r).settings;
    r->messageState = MessageWdtrSent;
    uint8_t width = Spi::WidthNarrow;
    if (s.flags & SetWideAllowed)
        width = Spi::WidthWide;
    else
        s.wanted &= uint8_t(~WantedWide);
    uint8_t const message[wdtrBytes] = { Spi::MessageExtended, Spi::WdtrLength, Spi::ExtendedWdtr, width };
    for (uint8_t i = 0; i < wdtrBytes; ++i)
        r->messageBuffer[i] = message[i];
    return sendMessageBytes(hw, r, wdtrBytes);
}

uint8_t sendSdtr(Hw* hw, Req* r, uint8_t offset)
{
    TargetSettings& s = *unitOf(r).settings;
    VariantTable const* v = hw->variantTable;
    r->messageState = MessageSdtrSent;
    uint8_t const period = v->fastestPeriodFactor(hw, r);
    if (!(s.flags & SetSyncAllowed)) {
        offset = 0;
        v->clearSyncSettings(r);
    }
    uint8_t const message[sdtrBytes] = { Spi::MessageExtended, Spi::SdtrLength, Spi::ExtendedSdtr, period, offset };
    for (uint8_t i = 0; i < sdtrBytes; ++i)
        r->messageBuffer[i] = message[i];
    uint8_t const result = sendMessageBytes(hw, r, sdtrBytes);
    if (result == messageBusFailed)
        return result;
    if (refusedAfterSend(hw, RecoverSdtrAnswer)) {
        hw->write(RegBusSignals, PhaseMessageIn);
        acknowledge(hw);
        if (waitForRequest(hw) == InterruptGone) {
            recoverBusPhase(hw, RecoverSdtrReject);
            return result;
        }
        dropAttention(hw);
    }
    return result;
}

uint8_t sendPpr(Hw* hw, Req* r)
{
    TargetSettings& s = *unitOf(r).settings;
    VariantTable const* v = hw->variantTable;
    r->messageState = MessagePprSent;
    uint8_t period = v->fastestPeriodFactor(hw, r);
    uint8_t offset = 0;
    if (s.wanted & WantedSync) {
        if (s.flags & SetSyncAllowed)
            offset = v->maxNarrowOffset(r);
        else
            v->clearSyncSettings(r);
    }
    uint8_t width = Spi::WidthNarrow;
    if (s.wanted & WantedWide) {
        if (s.flags & SetWideAllowed)
            width = Spi::WidthWide;
        else
            s.wanted &= uint8_t(~WantedWide);
    }
    uint8_t options = 0;
    if (width == Spi::WidthWide && offset && (s.flags2 & Set2DtClocking))
        options = Spi::OptionDoubleTransition;
    else if (period < Spi::Factor40)
        period = Spi::Factor40;
    uint8_t const message[pprBytes] = {
        Spi::MessageExtended, Spi::PprLength, Spi::ExtendedPpr, period, 0, offset, width, options
    };
    for (uint8_t i = 0; i < pprBytes; ++i)
        r->messageBuffer[i] = message[i];
    return sendMessageBytes(hw, r, pprBytes);
}

void negotiateWideThenSync(Hw* hw, Req* r)
{
    TargetSettings& s = *unitOf(r).settings;
    VariantTable const* v = hw->variantTable;
    if (!(s.wanted & WantedWide)) {
        sendSdtr(hw, r, v->maxNarrowOffset(r));
        return;
    }
    if (sendWdtr(hw, r) == messageBusFailed)
        return;
    if (!refusedAfterSend(hw, RecoverHandler))
        return;
    // The target stays narrow; a rate may still be agreed.
    if (!(s.wanted & WantedSync)) {
        acknowledge(hw);
        r->messageState = MessageNone;
        return;
    }
    if (takeByteWithAttention(hw, RecoverHandler))
        sendSdtr(hw, r, v->maxNarrowOffset(r));
}

void handleMessageOutRequest(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    restartAtResume(hw);
    if ((hw->read(RegBusSignals) & PhaseMask) != PhaseMessageOut) {
        resetTargetTransfer(hw, unit.target);
        return;
    }
    if (uint8_t const n = preparedBytes(r->messageState)) {
        if (sendMessageBytes(hw, r, n) != messageBusFailed)
            r->messageState = MessageNone;
        return;
    }
    resetTargetTransfer(hw, unit.target);
    s.flags2 &= uint16_t(~Set2DtClocking);
    bool const dtRate = (s.rateCode & RateDt) && !(s.rateCode & RateSingleTransition);
    if (!(hw->variantIndex == Variant2 && dtRate && (s.flags & SetPprAllowed))) {
        negotiateWideThenSync(hw, r);
        return;
    }
    s.flags2 |= Set2DtClocking;
    if (sendPpr(hw, r) == messageBusFailed)
        return;
    if (!refusedAfterSend(hw, RecoverHandler))
        return;
    // No PPR: width and rate one by one, as far as the target wants either.
    if (!(s.wanted & WantedAny)) {
        acknowledge(hw);
        r->messageState = MessageNone;
        return;
    }
    if (!takeByteWithAttention(hw, RecoverHandler))
        return;
    s.flags2 &= uint16_t(~Set2DtClocking);
    negotiateWideThenSync(hw, r);
}

void acceptWdtrAnswer(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    VariantTable const* v = hw->variantTable;
    restartAtResume(hw);
    TransferWord word = hw->modeTable->getTargetTransfer(hw, unit.target);
    bool const wide = r->messageBuffer[1] != Spi::WidthNarrow;
    uint8_t offset;
    if (wide) {
        word |= transferWide;
        offset = v->maxWideOffset(r);
    } else {
        word &= TransferWord(~transferWide);
        offset = v->maxNarrowOffset(r);
    }
    programTransfer(hw, unit.target, word);
    s.flags = uint16_t(wide ? s.flags | SetWideInForce : s.flags & ~SetWideInForce);
    if (!(s.wanted & WantedSync)) {
        acknowledge(hw);
        r->messageState = MessageNone;
        return;
    }
    if (takeByteWithAttention(hw, RecoverWdtrAnswer))
        sendSdtr(hw, r, offset);
}

void handleExtendedMessage(Hw* hw, Req* r)
{
    uint8_t const n = hw->read(hw->modeTable->registerMap.handOver);
    // A length the buffer cannot hold, or none, is refused unread.
    if (n == 0 || n > messageBufferBytes) {
        hw->modeTable->rejectMessage(hw);
        return;
    }
    uint8_t const got = readMessageBytes(hw, r, n);
    if (got == messageBusFailed)
        return;
    if (got < n) {
        r->extendedIncomplete = 1;
        return;
    }
    uint8_t const code = r->messageBuffer[0];
    uint8_t const length = extendedLength(code);
    if (code == Spi::ExtendedModifyDataPointer || (length && length != n)) {
        hw->modeTable->rejectMessage(hw);
        return;
    }
    switch (r->messageState) {
    case MessageWdtrSent:
        if (code == Spi::ExtendedWdtr)
            acceptWdtrAnswer(hw, r);
        return;
    case MessageSdtrSent:
        if (code == Spi::ExtendedSdtr)
            acceptSdtrAnswer(hw, r);
        return;
    case MessagePprSent:
        if (code == Spi::ExtendedPpr)
            acceptPprAnswer(hw, r);
        return;
    default:
        break;
    }
    switch (code) {
    case Spi::ExtendedWdtr:
        answerTargetWdtr(hw, r);
        return;
    case Spi::ExtendedSdtr:
        answerTargetSdtr(hw, r);
        return;
    case Spi::ExtendedPpr:
        answerTargetPpr(hw, r);
        return;
    default:
        return;
    }
}

void handleUnexpectedMessageIn(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    if (hw->read(RegBusSignals) & SignalAtn) {
        acknowledge(hw);
        return;
    }
    switch (peek(hw)) {
    case Spi::MessageExtended:
        acknowledge(hw);
        if (readMessageBytes(hw, r, 1) != 1)
            return;
        acknowledge(hw);
        hw->write(m->registerMap.handOver, r->messageBuffer[0]);
        r->extendedIncomplete = 0;
        handleExtendedMessage(hw, r);
        if (r->extendedIncomplete)
            acknowledge(hw);
        return;
    case Spi::MessageReject:
        if (!(hw->read(m->registerMap.handOverSecond) & programMessageBits)) {
            acknowledge(hw);
            return;
        }
        raiseAttention(hw);
        acknowledge(hw);
        sendMessageAndWaitBusFree(hw, r, Spi::MessageAbortTaskSet);
        if (m->clearTargetRow)
            m->clearTargetRow(hw, r);
        r->head.completionCode = codeMessageRejected;
        completeWithError(r);
        return;
    case Spi::MessageIgnoreWideResidue: {
        acknowledge(hw);
        if (waitForRequest(hw) == InterruptGone) {
            recoverBusPhase(hw, RecoverWideResidue);
            return;
        }
        uint8_t const count = peek(hw);
        if (count && hw->variantTable->rewindDataPointer)
            hw->variantTable->rewindDataPointer(hw, r, count);
        acknowledge(hw);
        return;
    }
    default: {
        raiseAttention(hw);
        uint8_t const phase = takeRestOfMessage(hw);
        if (phase != PhaseMessageOut) {
            recoverBusPhase(hw, RecoverUnexpectedMessage);
            return;
        }
        hw->write(RegBusSignals, PhaseMessageOut);
        hw->write(RegScsiEvent, ScsiClearAtn);
        hw->write(RegScsiData, Spi::MessageReject);
        return;
    }
    }
}

void suspendNegotiation(TargetUnit* unit)
{
    Hw* hw = unit->hardware;
    if (hasActiveRequest(hw, unit->target))
        return;
    uint8_t control = 0;
    bool const paused = hw->variantIndex == Variant1 && pauseIfRunning(hw, &control);
    if (hw->modeTable->getTargetTransfer(hw, unit->target) == transferNegotiate)
        hw->modeTable->setTargetTransfer(hw, unit->target, 0);
    unit->settings->flags2 |= Set2NegotiationSuspended;
    if (hw->variantIndex == Variant1)
        restoreRunState(hw, paused, control);
}

void resumeNegotiation(TargetUnit* unit)
{
    Hw* hw = unit->hardware;
    if (hasActiveRequest(hw, unit->target))
        return;
    uint8_t control = 0;
    bool const paused = hw->variantIndex == Variant1 && pauseIfRunning(hw, &control);
    bool const wanted = unit->settings->wanted & WantedAny;
    hw->modeTable->setTargetTransfer(hw, unit->target, wanted ? transferNegotiate : 0);
    unit->settings->flags2 &= uint16_t(~Set2NegotiationSuspended);
    if (hw->variantIndex == Variant1)
        restoreRunState(hw, paused, control);
}

}
