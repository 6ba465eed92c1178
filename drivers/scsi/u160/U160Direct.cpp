#include "drivers/scsi/u160/U160Direct.h"

#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

using ChipLayer::listEnd;

ModeRegisters const& variables(Hw* hw)
{
    return hw->modeTable->registerMap;
}

uint8_t targetIdOf(Req* r)
{
    TargetUnit const* u = targetOf(r);
    return u ? u->target : slotLast;
}

// The request the chip is selecting, when it belongs to the same adapter and
// target as r and r ended with CHECK CONDITION: that selection is stopped.
Req* stoppedSelection(Hw* hw, Req* r, uint8_t* slot)
{
    uint8_t const s = hw->read(RegScsiSequence);
    if (!(s & scsiSelecting) || r->head.scsiStatus != ChipLayer::ScsiCheckCondition)
        return nullptr;
    uint8_t const k = hw->read(variables(hw).selectingSlot);
    Req* q = requestIn(hw, k);
    TargetUnit const* u = q ? targetOf(q) : nullptr;
    if (!u || u->hardware != hw || u->target != targetIdOf(r))
        return nullptr;
    *slot = k;
    return q;
}

void stopSelection(Hw* hw)
{
    hw->write(RegScsiSequence, uint8_t(hw->read(RegScsiSequence) & scsiSequenceKeep));
    (void)hw->read(RegScsiSequence);
}

// Modes 0, 4, 6: the slot register 0x90 selects heads the selection queue.
void pushSelection(Hw* hw, uint8_t slot)
{
    uint8_t const head = variables(hw).selectionHead;
    uint8_t const link = uint8_t(RegSlotWindow + commandBlockLayouts[hw->modeIndex % ModeListSize].nextSlot);
    uint8_t const h = hw->read(head);
    hw->write(head, slot);
    if (h == slotLast) {
        hw->write(link, slotLast);
        hw->write(uint8_t(head + 1), slot);
    } else {
        hw->write(link, h);
    }
}

void lowerQueueOut(Hw* hw)
{
    uint8_t const reg = variables(hw).queueOut;
    hw->write(reg, uint8_t(hw->read(reg) - 1));
}

uint8_t nextSlotOf(Hw* hw, Req* r)
{
    return hw->modeTable->getNextSlot(hw, r);
}

// Modes 5, 7: waits for a command-block fetch under way to end.
void waitForFetch(Hw* hw)
{
    if ((hw->read(regFetchStatus) & fetchUnderway) != fetchUnderway)
        return;
    if (!pollFor(hw, pollMax, [hw] { return (hw->read(regFetchStatus) & FetchEnded) != 0; }))
        recoverBusPhase(hw, 0);
}

// The command block of a request, written into the slot register 0x90
// selects (modes 0, 4, 6) or in host memory (modes 3, 5, 7).
struct Block {
    Hw* hw;
    uint8_t* host;

    uint8_t get(uint8_t at) const { return host ? host[at] : hw->read(uint8_t(RegSlotWindow + at)); }
    void set(uint8_t at, uint8_t value) const
    {
        if (at == noRegister)
            return;
        if (host)
            host[at] = value;
        else
            hw->write(uint8_t(RegSlotWindow + at), value);
    }
    void fill(uint8_t at, uint32_t count, uint8_t value) const
    {
        for (uint32_t i = 0; i < count; ++i)
            set(uint8_t(at + i), value);
    }
    void put32(uint8_t at, uint32_t value) const
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(uint8_t(at + i), uint8_t(value >> (8 * i)));
    }
};

void writeSense(Hw* hw, Req* r, Block const& b)
{
    SenseBlockFields const& f = senseBlockTable[hw->modeIndex % ModeListSize];
    TargetUnit const* u = targetOf(r);
    IoBlockView io = ioView(r->ioBlock);
    uint32_t const asked = io.get(IoField::SenseLength);
    uint8_t const length = uint8_t(asked > senseLengthMax ? senseLengthMax : asked);
    r->state = StateSenseFetch;
    if (f.clearBytes != noRegister)
        b.fill(0, f.clearBytes, 0);
    if (f.targetByte != noRegister)
        b.set(f.targetByte, uint8_t(b.get(f.targetByte) & senseTargetKeep));
    b.set(f.control, 0);
    if (f.target != noRegister)
        b.set(f.target, hw->modeIndex == Mode0 ? u->target : uint8_t(hw->ownId << ownIdShift | u->target));
    b.set(f.unit, u->unit);
    b.set(f.flags, senseFlags);
    if (f.setupA != noRegister) {
        b.set(f.setupA, senseSetupA);
        b.set(uint8_t(f.setupA + 1), senseSetupB);
    }
    uint8_t const command[commandBytesSix] = { commandRequestSense, uint8_t(u->unit << cdbUnitShift), 0, 0, length, 0 };
    for (uint8_t i = 0; i < commandBytesSix; ++i)
        b.set(uint8_t(f.command + i), command[i]);
    if (f.unitByte != noRegister)
        b.set(f.unitByte, uint8_t(b.get(f.unitByte) & ~senseUnitDrop));
    b.set(f.zeroByte, 0);
    b.put32(f.bufferAddress, io.get(IoField::SenseBuffer));
    b.set(f.bufferCount, length);
    b.set(uint8_t(f.bufferCount + 1), 0);
    b.set(uint8_t(f.bufferCount + 2), 0);
    if (f.zeroSix != noRegister)
        b.fill(f.zeroSix, commandBytesSix, 0);
}

}

void insertAtSelectionHead(Hw* hw, Req* r)
{
    uint8_t const saved = hw->read(RegSlotSelect);
    uint8_t k;
    if (stoppedSelection(hw, r, &k)) {
        hw->write(RegSlotSelect, k);
        pushSelection(hw, k);
        stopSelection(hw);
    }
    hw->write(RegSlotSelect, r->head.slot);
    pushSelection(hw, r->head.slot);
    hw->write(RegSlotSelect, saved);
}

void insertAtQueueHead(Hw* hw, Req* r)
{
    ModeRegisters const& v = variables(hw);
    uint8_t const first = hw->read(v.nextSlot);
    uint8_t h = first;
    uint8_t k;
    if (Req* q = stoppedSelection(hw, r, &k)) {
        lowerQueueOut(hw);
        hw->modeTable->setNextSlot(hw, q, h);
        h = k;
        stopSelection(hw);
    }
    if (hw->modeIndex == Mode5 || hw->modeIndex == Mode7) {
        waitForFetch(hw);
        uint8_t const current = hw->read(RegSlotSelect);
        uint8_t const fetched = hw->read(regFetchSlot);
        if (current != fetched) {
            Req* head = requestIn(hw, first);
            uint8_t const m = head ? nextSlotOf(hw, head) : slotLast;
            // A selection stopped above stays in the chain, right behind r.
            hw->modeTable->setNextSlot(hw, r, h);
            hw->write(RegSlotSelect, fetched);
            uint8_t const* block = r->slotDescriptor->hostAddress;
            for (uint32_t i = 0; i < slotWindowBytes; ++i)
                hw->write(uint8_t(RegSlotWindow + i), block[i]);
            hw->write(RegSlotSelect, current);
            if (m != r->head.slot)
                lowerQueueOut(hw);
            hw->write(v.nextSlot, r->head.slot);
            return;
        }
    }
    if (h == r->head.slot)
        return;
    hw->modeTable->setNextSlot(hw, r, h);
    hw->write(v.nextSlot, r->head.slot);
    lowerQueueOut(hw);
}

void resumeRequestSlots(Hw* hw, Req* r)
{
    ModeRegisters const& v = variables(hw);
    SlotDescriptor const* next = r->slotDescriptor->next;
    uint8_t h = hw->read(v.nextSlot);
    if (h == r->head.slot) {
        hw->write(v.nextSlot, next->index);
        writeBusAddress(hw, v.nextFreeAddress, next->hostAddress);
        insertAtSelectionHead(hw, r);
        return;
    }
    // The chain is the chip's: a slot it names that holds no request ends
    // the walk, and so does a chain longer than the slots.
    Req* before = requestIn(hw, h);
    for (uint32_t n = 0; before && n < hw->requestSlotCount; ++n) {
        h = nextSlotOf(hw, before);
        if (h == r->head.slot) {
            hw->modeTable->setNextSlot(hw, before, next->index);
            hw->modeTable->setLink32(hw, before, next->busAddress);
            break;
        }
        before = requestIn(hw, h);
    }
    insertAtSelectionHead(hw, r);
}

void resumeRequestQueue(Hw* hw, Req* r)
{
    ModeRegisters const& v = variables(hw);
    uint8_t n = hw->variantTable->readQueuedCount(hw);
    uint8_t h = hw->read(v.nextSlot);
    if (h == r->head.slot) {
        ++hw->postedCount;
        hw->write(v.queueIn, hw->postedCount);
        return;
    }
    for (uint32_t walked = 0; n != hw->postedCount && walked < hw->requestSlotCount; ++walked) {
        Req* at = requestIn(hw, h);
        if (!at)
            break;
        uint8_t const t = nextSlotOf(hw, at);
        if (t == r->head.slot) {
            hw->modeTable->setNextSlot(hw, at, r->slotDescriptor->next->index);
            break;
        }
        ++n;
        h = t;
    }
    insertAtQueueHead(hw, r);
}

void startDirectRequestSlots(Hw* hw, Req* r)
{
    writeSense(hw, r, { hw, nullptr });
    hw->modeTable->clearTargetRow(hw, r);
    insertAtSelectionHead(hw, r);
}

void startDirectRequestQueue(Hw* hw, Req* r)
{
    writeSense(hw, r, { hw, r->slotDescriptor->hostAddress });
    insertAtQueueHead(hw, r);
    hw->modeTable->clearTargetRow(hw, r);
}

}
