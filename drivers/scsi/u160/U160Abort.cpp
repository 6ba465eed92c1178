#include "drivers/scsi/u160/U160Abort.h"

#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

constexpr uint8_t reasonTargetReset = ChipLayer::CodeDeviceReset;

constexpr CommandBlockLayout const& fieldsOf(Mode m)
{
    return commandBlockLayouts[m];
}

constexpr bool evenMode(Mode m)
{
    return modeHasSlots(m);
}

ModeRegisters const& variables(Hw* hw)
{
    return hw->modeTable->registerMap;
}

uint8_t* blockOf(Req* r)
{
    return r && r->slotDescriptor ? r->slotDescriptor->hostAddress : nullptr;
}

uint8_t window(uint8_t offset)
{
    return uint8_t(RegSlotWindow + offset);
}

void setRegisterBits(Hw* hw, uint8_t reg, uint8_t bits)
{
    hw->write(reg, uint8_t(hw->read(reg) | bits));
}

// Sets the abort mark in the on-chip slot `slot`; register 0x90 kept.
void markSlot(Hw* hw, uint8_t slot, CommandBlockLayout const& f)
{
    uint8_t const saved = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, slot);
    setRegisterBits(hw, window(f.mark), f.markBit);
    hw->write(RegSlotSelect, saved);
}

void takeBack(Req* r, uint8_t code)
{
    r->head.completionCode = code;
    r->head.completionClass = ChipLayer::ClassTerminated;
    r->state = StateTakenBack;
}

// The request on the bus has gone past the point where it can be stopped.
bool beyondStopping(Hw* hw, Req* r)
{
    return hw->read(variables(hw).activeSlot) == r->head.slot
        && ((hw->read(RegStatusEB) & busOwnedEB) || (hw->read(regFetchStatus) & busOwnedEE)
            || (hw->read(RegTransferReset) & busOwned93));
}

bool selecting(Hw* hw, Req* r)
{
    return (hw->read(RegScsiSequence) & scsiSelecting) && hw->read(variables(hw).selectingSlot) == r->head.slot;
}

bool fetchedBlockWaits(Hw* hw)
{
    return (hw->read(regFetchStatus) & FetchWaiting) == FetchWaiting;
}

// Lets a running fetch end; gives up silently after the poll bound.
void waitForFetch(Hw* hw)
{
    if (!(hw->read(regFetchStatus) & FetchRunning))
        return;
    pollFor(hw, pollMax, [hw] { return (hw->read(regFetchStatus) & FetchEnded) != 0; });
}

// Modes 5, 7: the index of the block the program fetches.
uint8_t fetchingIndex(Hw* hw)
{
    uint32_t const at = readRegister32(hw, regFetchAddress);
    uint32_t const area = readRegister32(hw, regBlockAreaOdd);
    return uint8_t((at - area - 1) >> blockShiftOdd);
}

void raiseHostRequest(Hw* hw)
{
    hw->chipFlags |= ChSeqEventPending;
    if (hw->modeTable->enableSeqBreak)
        hw->modeTable->enableSeqBreak(hw, breakFirst);
}

// The even modes' lists of on-chip slots, linked through a byte of each slot.
struct SlotList {
    uint8_t head;
    uint8_t tail; // noRegister: the list keeps no tail
    uint8_t link;
};

// Walks `list` for r's slot and unlinks it; register 0x90 left selecting the
// found slot (the caller restores it). The walk ends at slotLast, and after
// one step per slot the chip can hold: a looping chain is not followed.
bool unlinkSlot(Hw* hw, Req* r, SlotList const& list)
{
    uint32_t const bound = uint32_t(hw->requestSlotCount) + 1;
    uint8_t i = hw->read(list.head);
    uint8_t p = i;
    uint32_t n = 0;
    for (; i != slotLast && n < bound; ++n) {
        hw->write(RegSlotSelect, i);
        if (i == r->head.slot)
            break;
        p = i;
        i = hw->read(list.link);
    }
    if (i != r->head.slot || n == bound)
        return false;
    uint8_t const next = hw->read(list.link);
    if (i == p) {
        hw->write(list.head, next);
        return true;
    }
    hw->write(RegSlotSelect, p);
    hw->write(list.link, next);
    if (list.tail != noRegister && hw->read(list.tail) == i)
        hw->write(list.tail, p);
    return true;
}

template <Mode M> SlotList selectionQueue(Hw* hw)
{
    uint8_t const head = variables(hw).selectionHead;
    return { head, uint8_t(head + 1), window(fieldsOf(M).nextSlot) };
}

template <Mode M> SlotList finishedList(Hw* hw)
{
    return { variables(hw).finishedHead, noRegister, window(fieldsOf(M).nextSlot) };
}

void armMessage(uint8_t* bytes, CommandBlockLayout const& f, uint8_t message)
{
    bytes[f.messageFlag] |= blockSendMessage;
    bytes[f.messageZero] = 0;
    bytes[f.message] = message;
}

// Even modes: the message fields go into r's on-chip slot and the slot heads
// the selection queue.
template <Mode M> void armInSlot(Hw* hw, Req* r)
{
    CommandBlockLayout const& f = fieldsOf(M);
    uint8_t const saved = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, r->head.slot);
    setRegisterBits(hw, window(f.mark), f.markBit);
    setRegisterBits(hw, window(f.messageFlag), blockSendMessage);
    hw->write(window(f.messageZero), 0);
    hw->write(window(f.message), abortMessageOf(r));
    insertAtSelectionHead(hw, r);
    hw->write(RegSlotSelect, saved);
}

// Odd modes: the message fields go into r's block in host memory and the
// block heads the new-request queue.
template <Mode M> void armInBlock(Hw* hw, Req* r)
{
    CommandBlockLayout const& f = fieldsOf(M);
    if (uint8_t* b = blockOf(r)) {
        if (M == Mode7)
            markCommandBlock<M>(hw, r);
        else
            b[f.mark] |= f.markBit;
        armMessage(b, f, abortMessageOf(r));
    }
    insertAtQueueHead(hw, r);
}

}

uint8_t abortMessageOf(Req const* r)
{
    bool const tagged = (r->head.flags & ChipLayer::ReqTagged) && !(r->head.flags & reqHeadOfQueue);
    return tagged ? ChipLayer::MessageAbortTag : ChipLayer::MessageAbort;
}

template <Mode M> uint8_t getNextSlot(Hw*, Req* r)
{
    uint8_t const* b = blockOf(r);
    return b ? b[fieldsOf(M).nextSlot] : slotLast;
}

template <Mode M> void setNextSlot(Hw*, Req* r, uint8_t slot)
{
    if (uint8_t* b = blockOf(r))
        b[fieldsOf(M).nextSlot] = slot;
}

template <Mode M> uint32_t getLink32(Hw*, Req* r)
{
    uint8_t const* b = blockOf(r);
    if (!b || fieldsOf(M).nextSlotAddress == noRegister)
        return 0;
    uint8_t const* p = b + fieldsOf(M).nextSlotAddress;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

template <Mode M> void setLink32(Hw*, Req* r, uint32_t value)
{
    uint8_t* b = blockOf(r);
    if (!b || fieldsOf(M).nextSlotAddress == noRegister)
        return;
    for (uint32_t k = 0; k < 4; ++k)
        b[fieldsOf(M).nextSlotAddress + k] = uint8_t(value >> (8 * k));
}

template <Mode M> void markCommandBlock(Hw* hw, Req* r)
{
    if (uint8_t* b = blockOf(r))
        b[fieldsOf(M).mark] |= fieldsOf(M).markBit;
    if (M == Mode7) {
        setRegisterBits(hw, regMarkedBlocks7, markedBlocksQueued);
        ++hw->markedBlockCount;
    }
}

template <Mode M> bool unlinkFromListB(Hw* hw, Req* r, uint8_t code, bool finish)
{
    static_assert(evenMode(M));
    uint8_t const saved = hw->read(RegSlotSelect);
    if (!unlinkSlot(hw, r, selectionQueue<M>(hw))) {
        hw->write(RegSlotSelect, saved);
        return false;
    }
    takeBack(r, code);
    if (finish)
        finishRequest(hw, r);
    hw->write(RegSlotSelect, saved);
    return true;
}

template <Mode M> bool unlinkFromListA(Hw* hw, Req* r, bool finish)
{
    static_assert(evenMode(M));
    uint8_t const saved = hw->read(RegSlotSelect);
    bool const found = unlinkSlot(hw, r, finishedList<M>(hw));
    if (found && finish) {
        r->head.completionClass = ChipLayer::ClassNone;
        r->state = StateCannotStop;
        finishRequest(hw, r);
    }
    hw->write(RegSlotSelect, saved);
    return found;
}

bool removeFromCompletionRing(Hw* hw, Req* r)
{
    uint8_t* ring = hw->completionRing;
    if (!ring)
        return false;
    uint32_t const entries = uint32_t(hw->requestSlotCount) + 1;
    auto slotAt = [ring](uint32_t i) -> uint8_t& { return ring[i * ringEntryBytes + ringSlotOffset]; };
    auto phaseAt = [ring](uint32_t i) -> uint8_t& { return ring[i * ringEntryBytes + ringPhaseOffset]; };
    uint32_t const first = hw->ringRead % entries;
    uint32_t i = first;
    uint8_t phase = hw->ringPhase;
    // The filled entries run from the read index to the first entry of
    // another lap: at most one lap.
    for (uint32_t n = 0;; ++n) {
        if (phaseAt(i) != phase || n == entries)
            return false;
        if (slotAt(i) == r->head.slot)
            break;
        if (++i == entries) {
            i = 0;
            ++phase;
        }
    }
    // The entries before r's move one place on; the first becomes stale.
    for (uint32_t j = i; j != first;) {
        uint32_t const before = j == 0 ? entries - 1 : j - 1;
        slotAt(j) = slotAt(before);
        phaseAt(j) = phase;
        if (j == 0)
            --phase;
        j = before;
    }
    if (++hw->ringRead >= entries) {
        hw->ringRead = 0;
        ++hw->ringPhase;
    }
    r->head.completionClass = ChipLayer::ClassNone;
    r->state = StateCannotStop;
    finishRequest(hw, r);
    if (hw->pendingCompletions)
        --hw->pendingCompletions;
    return true;
}

template <Mode M> bool unlinkFromWaitingChain(Hw* hw, Req* r, uint8_t code)
{
    uint8_t const first = hw->read(variables(hw).nextSlot);
    uint8_t i = first;
    uint8_t p = first;
    // Even modes: the chain ends at a free slot; odd modes: where the
    // program's count meets the host's. A chain never holds more blocks than
    // there are slots.
    uint8_t counted = 0;
    if (!evenMode(M) && hw->variantTable && hw->variantTable->readQueuedCount)
        counted = hw->variantTable->readQueuedCount(hw);
    uint32_t const bound = uint32_t(hw->requestSlotCount) + 1;
    uint32_t n = 0;
    for (; n < bound; ++n) {
        if (evenMode(M) ? !requestIn(hw, i) : counted == hw->postedCount)
            return false;
        if (i == r->head.slot)
            break;
        Req* q = requestIn(hw, i);
        if (!q)
            return false;
        p = i;
        i = getNextSlot<M>(hw, q);
        ++counted;
    }
    if (n == bound)
        return false;
    r->head.completionClass = ChipLayer::ClassTerminated;
    r->head.completionCode = code;
    r->state = StateTakenBack;
    Req* before = requestIn(hw, p);
    if (i != first && p != first && before) {
        --hw->postedCount;
        hw->write(variables(hw).queueIn, hw->postedCount);
        setNextSlot<M>(hw, before, getNextSlot<M>(hw, r));
        if (evenMode(M))
            setLink32<M>(hw, before, getLink32<M>(hw, r));
        finishRequest(hw, r);
    } else {
        markCommandBlock<M>(hw, r);
    }
    return true;
}

template <Mode M> void cancelRequest(Hw* hw, Req* r, uint8_t reason)
{
    CommandBlockLayout const& f = fieldsOf(M);
    if (M != Mode3) {
        waitForFetch(hw);
        if (fetchedBlockWaits(hw)
            && (M == Mode5 || M == Mode7 ? fetchingIndex(hw) : hw->read(regFetchSlot)) == r->head.slot) {
            takeBack(r, reason);
            markSlot(hw, M == Mode5 || M == Mode7 ? hw->read(regFetchSlot) : r->head.slot, f);
            if (M == Mode7)
                markCommandBlock<M>(hw, r);
            return;
        }
        if (M == Mode7)
            pauseSequencer(hw);
    }
    if (removeFromCompletionRing(hw, r) || unlinkFromWaitingChain<M>(hw, r, reason))
        return;
    if (reason == reasonTargetReset) {
        if constexpr (evenMode(M)) {
            if (unlinkFromListA<M>(hw, r, true) || unlinkFromListB<M>(hw, r, reasonTargetReset, true))
                return;
        }
        r->head.completionClass = ChipLayer::ClassTerminated;
        r->head.completionCode = reasonTargetReset;
        finishRequest(hw, r);
        return;
    }
    if (r->head.completionCode == ChipLayer::CodeNone) {
        r->head.completionClass = ChipLayer::ClassTerminated;
        r->head.completionCode = reason;
    }
    r->state = StateAbortDeferred;
    raiseHostRequest(hw);
}

template <Mode M> void withdrawRequest(Hw* hw, Req* r)
{
    CommandBlockLayout const& f = fieldsOf(M);
    if (M != Mode3 && beyondStopping(hw, r)) {
        r->head.completionClass = ChipLayer::ClassNone;
        r->state = StateCannotStop;
        return;
    }
    if (selecting(hw, r)) {
        r->state = StateTakenBack;
        uint8_t const saved = hw->read(RegSlotSelect);
        if (M == Mode3)
            markSlot(hw, selectingSlotMode3, f);
        else if (M == Mode5 || M == Mode7)
            markSlot(hw, uint8_t(saved ^ 1), f);
        else
            markSlot(hw, r->head.slot, f);
        if (M == Mode7)
            markCommandBlock<M>(hw, r);
        return;
    }
    if constexpr (evenMode(M)) {
        if (unlinkFromListB<M>(hw, r, r->head.completionCode, true) || unlinkFromListA<M>(hw, r, true)
            || removeFromCompletionRing(hw, r))
            return;
        armInSlot<M>(hw, r);
    } else {
        if (M == Mode5 || M == Mode7) {
            if (fetchedBlockWaits(hw)) {
                if (hw->read(variables(hw).activeSlot) == r->head.slot)
                    markSlot(hw, hw->read(regFetchSlot), f);
                if (M == Mode7)
                    markCommandBlock<M>(hw, r);
                r->state = StateTakenBack;
                return;
            }
            if (M == Mode7 && hw->read(variables(hw).activeSlot) == r->head.slot
                && !(hw->read(regActiveState7) & activeStarted7)) {
                raiseHostRequest(hw);
                return;
            }
        }
        if (removeFromCompletionRing(hw, r))
            return;
        armInBlock<M>(hw, r);
    }
    r->state = StateAbortArmed;
}

#define U160_ABORT_MODE(M)                                                                                             \
    template void withdrawRequest<M>(Hw*, Req*);                                                                       \
    template void cancelRequest<M>(Hw*, Req*, uint8_t);                                                                \
    template bool unlinkFromWaitingChain<M>(Hw*, Req*, uint8_t);                                                       \
    template void markCommandBlock<M>(Hw*, Req*);                                                                      \
    template uint8_t getNextSlot<M>(Hw*, Req*);                                                                        \
    template void setNextSlot<M>(Hw*, Req*, uint8_t);                                                                  \
    template uint32_t getLink32<M>(Hw*, Req*);                                                                         \
    template void setLink32<M>(Hw*, Req*, uint32_t);
U160_ABORT_MODE(Mode0)
U160_ABORT_MODE(Mode3)
U160_ABORT_MODE(Mode4)
U160_ABORT_MODE(Mode5)
U160_ABORT_MODE(Mode6)
U160_ABORT_MODE(Mode7)
#undef U160_ABORT_MODE
template bool unlinkFromListA<Mode0>(Hw*, Req*, bool);
template bool unlinkFromListA<Mode4>(Hw*, Req*, bool);
template bool unlinkFromListA<Mode6>(Hw*, Req*, bool);
template bool unlinkFromListB<Mode0>(Hw*, Req*, uint8_t, bool);
template bool unlinkFromListB<Mode4>(Hw*, Req*, uint8_t, bool);
template bool unlinkFromListB<Mode6>(Hw*, Req*, uint8_t, bool);

}
