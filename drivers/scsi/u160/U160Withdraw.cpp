#include "drivers/scsi/u160/U160Withdraw.h"

#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Sequencer.h"

#include <initializer_list>

namespace U160 {

namespace {

using ChipLayer::listEnd;

constexpr uint8_t breakFirstRequest = 1; // enableSeqBreak: the first break

ModeRegisters const& variables(Hw* hw)
{
    return hw->modeTable->registerMap;
}

// The selection under way is the one the chip is executing: stop it.
bool stopOwnSelection(Hw* hw, Req* r)
{
    uint8_t const s = hw->read(RegScsiSequence);
    if (!(s & scsiSelecting) || hw->read(variables(hw).selectingSlot) != hw->read(variables(hw).activeSlot))
        return false;
    r->state = StateCannotStop;
    hw->write(RegScsiSequence, uint8_t(s & scsiSequenceKeep));
    (void)hw->read(RegScsiSequence);
    return true;
}

uint32_t readBytes(Hw* hw, uint8_t first, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value |= uint32_t(hw->read(uint8_t(first + i))) << (8 * i);
    return value;
}

// The command block of a request: the slot register 0x90 selects, or host memory.
struct Block {
    Hw* hw;
    uint8_t* host;

    void set(uint8_t at, uint8_t value) const
    {
        if (host)
            host[at] = value;
        else
            hw->write(uint8_t(RegSlotWindow + at), value);
    }
};

}

void removeRequestSlots(Hw* hw, Req* r)
{
    if (stopOwnSelection(hw, r))
        return;
    ModeTable const* m = hw->modeTable;
    if (m->unlinkFromListB && m->unlinkFromListB(hw, r, r->head.completionCode, false))
        r->state = StateCannotStop;
}

void removeRequestQueue(Hw* hw, Req* r)
{
    if (stopOwnSelection(hw, r))
        return;
    if (unlinkQueuedBlock(hw, r, r->head.completionCode))
        r->state = StateCannotStop;
}

bool unlinkQueuedBlock(Hw* hw, Req* r, uint8_t code)
{
    ModeRegisters const& v = variables(hw);
    ModeTable const* m = hw->modeTable;
    uint8_t n = hw->variantTable->readQueuedCount(hw);
    uint8_t const head = hw->read(v.nextSlot);
    uint8_t i = head;
    uint8_t prev = i;
    // The chain lies in the chip's blocks: a slot without a request ends it.
    for (uint32_t walked = 0; n != hw->postedCount && walked <= hw->requestSlotCount; ++walked) {
        Req* at = requestIn(hw, i);
        if (!at)
            return false;
        if (i == r->head.slot) {
            r->head.completionCode = code;
            r->head.completionClass = ChipLayer::ClassTerminated;
            --hw->postedCount;
            hw->write(v.queueIn, hw->postedCount);
            uint8_t const next = m->getNextSlot(hw, at);
            if (i == head)
                hw->write(v.nextSlot, next);
            else
                m->setNextSlot(hw, requestIn(hw, prev), next);
            return true;
        }
        prev = i;
        i = m->getNextSlot(hw, at);
        ++n;
    }
    return false;
}

void checkRepeatedEntries(Hw* hw)
{
    uint8_t low[repeatedEntryCount];
    uint8_t high[repeatedEntryCount];
    bool extra = false;
    for (uint32_t e = 0; e < repeatedEntryCount; ++e) {
        low[e] = hw->read(regRepeatedEntries);
        high[e] = hw->read(regRepeatedEntries);
        extra = extra || high[e] >= repeatedHighExtra;
    }
    if (extra)
        (void)hw->read(regRepeatedEntries);
    for (uint32_t e = 1; e < repeatedEntryCount; ++e)
        if (low[e] != low[0] || high[e] != high[0])
            return;
    hw->write(RegSequencerAddressHigh, 0);
}

void startBreakRequest(Hw* hw, Req* r)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    BreakBlockFields const& f = breakBlockTable[hw->modeIndex % ModeListSize];
    TargetUnit const* u = targetOf(r);
    bool const inSlot = modeHasSlots(hw->modeIndex);
    uint8_t const saved = hw->read(RegSlotSelect);
    Block b = { hw, inSlot ? nullptr : r->slotDescriptor->hostAddress };
    if (inSlot) {
        hw->write(RegSlotSelect, r->head.slot);
        for (uint8_t i = 0; i < breakClearBytes; ++i)
            b.set(i, 0);
    } else {
        for (uint32_t i = 0; i < hw->modeTable->commandBlockSize; ++i)
            b.host[i] = 0;
    }
    b.set(f.control, breakControl);
    b.set(f.target,
          hw->modeIndex == Mode4 || hw->modeIndex == Mode6 ? uint8_t(hw->ownId << ownIdShift | u->target) : u->target);
    b.set(f.unit, u->unit);
    b.set(f.flags, hw->modeIndex <= Mode3 ? breakFlagsOlder : breakFlagsNewer);
    b.set(f.messageZero, 0);
    b.set(f.message, ChipLayer::MessageDeviceReset);
    if (f.nextSlot != noRegister)
        b.set(f.nextSlot, r->slotDescriptor->next->index);
    if (inSlot)
        hw->write(RegSlotSelect, saved);
    hw->slotTable[r->head.slot] = r;
    r->state = StateResetWaiting;
    hw->chipFlags |= ChSeqEventPending;
    hw->modeTable->enableSeqBreak(hw, breakFirstRequest);
    restoreRunState(hw, here, control);
}

uint32_t computeResidual(Hw* hw, Req* r)
{
    ResidualRegisters const& t = residualTable[hw->modeIndex % ModeListSize];
    if (hw->read(t.done) & t.doneBit)
        return 0;
    bool const first = !(hw->read(t.segment) & residualSegmentMask);
    uint32_t count = readBytes(hw, first ? t.countA : t.countB, 4) & residualCountMask;
    if (first && t.extraA != noRegister)
        count += hw->read(t.extraA);
    uint32_t const position = readBytes(hw, first ? t.addressA : t.addressB, 4);
    uint8_t const entryRegister = first ? t.entryA : t.entryB;
    uint8_t const entryOffset = entryRegister == noRegister ? 0 : hw->read(entryRegister);
    if (hw->read(first ? t.lastA : t.lastB) & t.lastBit)
        return count;

    IoBlockView io = ioView(r->ioBlock);
    auto const* list = reinterpret_cast<DataListElement const*>(uintptr_t(io.get(IoField::DataListVirtual)));
    uint32_t const entries = io.get(IoField::DataListLength) / sizeof(DataListElement);
    if (!list || entries == 0)
        return count;
    // The list position as an entry number; a position outside the list
    // leaves the chip's count alone.
    AdapterBlock* a = adapterOf(hw);
    uint32_t bus = io.get(IoField::DataListBus);
    uint32_t k = 0;
    while (bus != position && k < entries) {
        if (a->callbacks.AddBusOffset)
            a->callbacks.AddBusOffset(&bus, sizeof(DataListElement));
        else
            bus += sizeof(DataListElement);
        ++k;
    }
    if (bus != position)
        return count;
    k += entryOffset >> dataListEntryShift;
    uint32_t const j = k ? k - 1 : 0;
    if (j >= entries || (list[j].byteCount & dataListLast))
        return count;
    for (; k < entries; ++k) {
        count += list[k].byteCount & residualCountMask;
        if (list[k].byteCount & dataListLast)
            break;
    }
    return count;
}

namespace {

bool ofTarget(Hw* hw, Req* q, uint8_t target)
{
    TargetUnit const* u = q ? targetOf(q) : nullptr;
    return u && q->head.kind == ChipLayer::KindCommand && u->hardware == hw && u->target == target;
}

// Takes a request back from the chip: its slot is empty and free again, and
// it waits to be started anew.
void giveBack(Hw* hw, Req* q, WaitList& back)
{
    if (q->head.slot < hw->requestSlotCount && hw->slotTable[q->head.slot] == q)
        hw->slotTable[q->head.slot] = listEnd<Req>();
    if (hw->modeTable->releaseSlot)
        hw->modeTable->releaseSlot(hw, q);
    q->head.slot = ChipLayer::noSlot;
    q->state = StateNone;
    q->head.completionClass = ChipLayer::ClassNone;
    q->head.completionCode = ChipLayer::CodeNone;
    back.append(q);
}

// Modes 4, 6: the selection queue of on-chip slots.
void recallFromSelectionQueue(Hw* hw, uint8_t target, WaitList& back)
{
    uint8_t const head = variables(hw).selectionHead;
    uint8_t const tail = uint8_t(head + 1);
    uint8_t const link = uint8_t(RegSlotWindow + commandBlockLayouts[hw->modeIndex % ModeListSize].nextSlot);
    uint8_t const saved = hw->read(RegSlotSelect);
    uint8_t before = slotLast;
    uint8_t at = hw->read(head);
    for (uint32_t n = 0; at != slotLast && n <= hw->requestSlotCount; ++n) {
        hw->write(RegSlotSelect, at);
        uint8_t const next = hw->read(link);
        Req* q = requestIn(hw, at);
        if (!ofTarget(hw, q, target)) {
            before = at;
            at = next;
            continue;
        }
        if (before == slotLast) {
            hw->write(head, next);
        } else {
            hw->write(RegSlotSelect, before);
            hw->write(link, next);
        }
        if (hw->read(tail) == at)
            hw->write(tail, before);
        giveBack(hw, q, back);
        at = next;
    }
    hw->write(RegSlotSelect, saved);
}

// Modes 3, 5, 7: the blocks the program has not taken yet, counted.
void recallFromQueueCounted(Hw* hw, uint8_t target, WaitList& back)
{
    ModeRegisters const& v = variables(hw);
    ModeTable const* m = hw->modeTable;
    uint8_t n = hw->variantTable->readQueuedCount(hw);
    uint8_t head = hw->read(v.nextSlot);
    uint8_t at = head;
    Req* before = nullptr;
    for (uint32_t walked = 0; n != hw->postedCount && walked <= hw->requestSlotCount; ++walked) {
        Req* q = requestIn(hw, at);
        if (!q)
            return;
        uint8_t const next = m->getNextSlot(hw, q);
        if (ofTarget(hw, q, target)) {
            hw->write(v.queueIn, --hw->postedCount);
            if (at == head) {
                hw->write(v.nextSlot, next);
                head = next;
            } else {
                m->setNextSlot(hw, before, next);
            }
            giveBack(hw, q, back);
        } else {
            before = q;
            ++n;
        }
        at = next;
    }
}

// Modes 4, 6: the chain of posted blocks, to the first empty slot.
void recallFromQueueChained(Hw* hw, uint8_t target, WaitList& back)
{
    ModeRegisters const& v = variables(hw);
    ModeTable const* m = hw->modeTable;
    uint8_t head = hw->read(v.nextSlot);
    uint8_t at = head;
    Req* before = nullptr;
    for (uint32_t walked = 0; walked <= hw->requestSlotCount; ++walked) {
        Req* q = at == slotLast ? nullptr : requestIn(hw, at);
        if (!q)
            return;
        uint8_t const next = m->getNextSlot(hw, q);
        if (ofTarget(hw, q, target)) {
            hw->write(v.queueIn, --hw->postedCount);
            if (at == head) {
                hw->write(v.nextSlot, next);
                writeBusAddress(hw, v.nextFreeAddress, q->slotDescriptor->next->hostAddress);
                head = next;
            } else {
                m->setNextSlot(hw, before, next);
                m->setLink32(hw, before, m->getLink32(hw, q));
            }
            giveBack(hw, q, back);
        } else {
            before = q;
        }
        at = next;
    }
}

}

void abortTargetRequests(Hw* hw, Req* r)
{
    TargetUnit const* u = targetOf(r);
    if (!u)
        return;
    uint8_t const target = u->target;
    TargetQueue& queue = hw->targetQueues[target % targetsMax];
    bool const slots = modeHasSlots(hw->modeIndex);

    // The target's queue holds; its requests waiting for a slot step aside.
    queue.hold(ChipLayer::HoldRecall);
    WaitList aside;
    aside.reset();
    for (uint32_t n = 0; n < ChipLayer::listWalkMax; ++n) {
        Req* q = hw->adapterWait.takeFirst([&](Req* w) { return ofTarget(hw, w, target); });
        if (!q)
            break;
        aside.append(q);
    }

    WaitList back;
    back.reset();
    uint8_t const s = hw->read(RegScsiSequence);
    if (s & scsiSelecting) {
        Req* q = requestIn(hw, hw->read(variables(hw).selectingSlot));
        if (ofTarget(hw, q, target)) {
            hw->write(RegScsiSequence, uint8_t(hw->read(RegScsiSequence) & scsiSequenceKeep));
            (void)hw->read(RegScsiSequence);
            giveBack(hw, q, back);
        }
    }
    if (slots)
        recallFromSelectionQueue(hw, target, back);
    if (hw->modeIndex >= Mode4 && (hw->read(regFetchStatus) & FetchWaiting) == FetchWaiting) {
        Req* first = requestIn(hw, hw->read(variables(hw).nextSlot));
        Req* second = slots && first ? requestIn(hw, hw->modeTable->getNextSlot(hw, first)) : nullptr;
        if (ofTarget(hw, first, target) || ofTarget(hw, second, target)) {
            hw->write(regFetchStatus, 0);
            if (slots)
                hw->write(variables(hw).queueOut, uint8_t(hw->read(variables(hw).queueOut) - 1));
        }
    }
    if (slots)
        recallFromQueueChained(hw, target, back);
    else
        recallFromQueueCounted(hw, target, back);

    // Given back first, then those set aside, then what already waited.
    WaitList merged;
    merged.reset();
    for (WaitList* from : { &back, &aside, &queue.wait })
        for (uint32_t n = 0; n < ChipLayer::listWalkMax && !from->empty(); ++n)
            merged.append(from->popHead());
    queue.wait = merged;
}

}
