#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Scan.h"

namespace U160 {

using namespace ChipLayer;

namespace {

uint8_t* requestAreaOf(Req* r)
{
    return reinterpret_cast<uint8_t*>(r) - longCdbBytes;
}

// Tagging applies when the target allows tagged queuing and the request may
// disconnect.
bool taggingApplies(Req* r, TargetUnit* u)
{
    return (u->settings->flags & SetTagged) && !(r->head.flags & ReqNoDisconnect);
}

// The queue-tag message of a tagged request (0x20, 0x22, 0x21 by tag type).
uint8_t tagMessage(Req* r)
{
    uint32_t const tag = ioView(r->ioBlock).get(IoField::TagType);
    return tagMessagePlain[tag < TagUntagged ? tag : TagSimple];
}

struct Built {
    uint8_t* block;
    CommandParts parts;
};

// Clears the block, writes the CDB, the target and the slot that comes next
// (the free list's head, and in some layouts its block's bus address).
Built startBlock(Req* r, AdapterBlock* a, CommandBlockLayout const& l)
{
    HardwareState* hw = &a->hardware;
    uint8_t* cb = r->slotDescriptor->hostAddress;
    for (uint32_t i = 0; i < a->own.commandBlockSize; ++i)
        cb[i] = 0;
    Built b = {
        cb, commandParts(ioView(r->ioBlock), requestAreaOf(r), cb + l.cdb, cdbInlineBytes, a->callbacks.AddBusOffset)
    };
    TargetUnit* u = targetOf(r);
    cb[l.target] = u->target;
    if (SlotDescriptor const* next = hw->freeHead) {
        cb[l.nextSlot] = next->index;
        if (l.nextSlotAddress != noField)
            put32(cb + l.nextSlotAddress, next->busAddress);
    }
    return b;
}

// Modes 0 and 3: the length byte and the control byte of the older layouts.
void finishOlder(Req* r, Built const& b, CommandBlockLayout const& l, bool disconnect)
{
    uint8_t* cb = b.block;
    CommandParts const& p = b.parts;
    uint8_t length = p.cdbLength;
    uint8_t control = disconnect ? CbDisconnect : 0;
    if (r->head.flags & ReqTagged)
        control = uint8_t(tagMessage(r) | CbDisconnect);
    if (!p.data) {
        length |= CbLengthNoData;
    } else {
        if (p.more)
            control |= CbMoreElements;
        else
            length |= CbLengthLastElement;
        put32(cb + l.firstAddress, p.firstAddress);
        put24(cb + l.firstLength, p.firstLength);
    }
    cb[l.control] = control;
    cb[l.lengthByte] = length;
    cb[l.unit] = targetOf(r)->unit;
}

// Modes 4 to 7: the unit's byte, the CDB length, the data flags and the plain
// tag message.
void finishNewer(Req* r, Built const& b, CommandBlockLayout const& l, bool disconnect)
{
    uint8_t* cb = b.block;
    CommandParts const& p = b.parts;
    TargetUnit* u = targetOf(r);
    cb[l.control] = uint8_t(u->unit | (disconnect ? CbDisconnect : 0));
    cb[l.cdbLength] = p.cdbLength;
    if (!p.data) {
        cb[l.dataFlags] = CbDataNone;
    } else {
        cb[l.dataFlags] = p.more ? CbDataList : CbDataLastElement;
        put32(cb + l.scatterList, p.listBus);
        put32(cb + l.firstAddress, p.firstAddress);
        put24(cb + l.firstLength, p.firstLength);
    }
    cb[l.cleared] = 0;
    if (r->head.flags & ReqTagged)
        cb[l.tagMessage] = tagMessage(r);
}

}

void buildCommandBlockMode0(RequestBlock* r, AdapterBlock* a)
{
    CommandBlockLayout const& l = commandLayoutMode0;
    Built const b = startBlock(r, a, l);
    finishOlder(r, b, l, !(r->head.flags & ReqNoDisconnect));
    if (b.parts.data) {
        b.block[l.dataFlags] = CbElementSize;
        if (b.parts.more)
            put32(b.block + l.scatterList, b.parts.listBus);
    }
}

void buildCommandBlockMode3(RequestBlock* r, AdapterBlock* a)
{
    CommandBlockLayout const& l = commandLayoutMode3;
    Built const b = startBlock(r, a, l);
    finishOlder(r, b, l, taggingApplies(r, targetOf(r)));
    if (b.parts.data)
        put32(b.block + l.scatterList, b.parts.listBus + sizeof(DataListElement));
}

void buildCommandBlockModes46(RequestBlock* r, AdapterBlock* a)
{
    CommandBlockLayout const& l = commandLayoutModes46;
    finishNewer(r, startBlock(r, a, l), l, !(r->head.flags & ReqNoDisconnect));
}

void buildCommandBlockModes57(RequestBlock* r, AdapterBlock* a)
{
    CommandBlockLayout const& l = commandLayoutModes57;
    finishNewer(r, startBlock(r, a, l), l, taggingApplies(r, targetOf(r)));
}

Builder builderFor(uint8_t mode)
{
    switch (mode) {
    case Mode0:
        return buildCommandBlockMode0;
    case Mode3:
        return buildCommandBlockMode3;
    case Mode4:
    case Mode6:
        return buildCommandBlockModes46;
    case Mode5:
    case Mode7:
        return buildCommandBlockModes57;
    default:
        return nullptr;
    }
}

void buildCommand(Hw* hw, Req* r)
{
    AdapterBlock* a = adapterOf(hw);
    if (a->buildCommandBlock && r->slotDescriptor)
        a->buildCommandBlock(r, a);
}

uint8_t assignSlot(Hw* hw, Req* r)
{
    if (hw->freeSlotCount < 2 || !hw->freeHead)
        return noSlot;
    SlotDescriptor* d = hw->freeHead;
    hw->freeHead = d->next;
    --hw->freeSlotCount;
    r->slotDescriptor = d;
    r->head.slot = d->index;
    return d->index;
}

namespace {

void appendFree(Hw* hw, SlotDescriptor* d)
{
    if (hw->freeSlotCount == 0 || !hw->freeTail)
        hw->freeHead = d;
    else
        hw->freeTail->next = d;
    hw->freeTail = d;
    ++hw->freeSlotCount;
}

}

void releaseSlot(Hw* hw, Req* r)
{
    if (r->slotDescriptor)
        appendFree(hw, r->slotDescriptor);
    r->slotDescriptor = nullptr;
}

StatusWords translateStatus(Outcome const& o)
{
    StatusWords w = translateOutcome(o);
    uint32_t extra = 0;
    if (o.completionClass == ClassTerminated && o.completionCode == CodeErrorEvent)
        extra = StErrorEvent;
    else if (o.completionClass == ClassCondition && o.completionCode == codeBusResetFailed)
        extra = StBusResetFailed;
    else if (o.completionClass == ClassCondition && o.completionCode == codeMessageRejected)
        extra = StMessageRejected;
    if (extra) {
        w.setStatus = true;
        w.status = extra;
    }
    return w;
}

TargetQueue* QueueTraits::queueOf(Request* r)
{
    TargetUnit* u = targetOf(r);
    return u ? u->queue : nullptr;
}

uint8_t QueueTraits::takeSlot(Hardware* hw, Request* r)
{
    return hw->modeTable->assignSlot ? hw->modeTable->assignSlot(hw, r) : noSlot;
}

void QueueTraits::returnSlot(Hardware* hw, uint8_t slot)
{
    if (slot < hw->requestSlotCount && hw->slotDescriptors)
        appendFree(hw, &hw->slotDescriptors[slot]);
}

// A freed slot goes straight to the head of the adapter wait list unless the
// adapter holds its slots back.
QueueTraits::Request* QueueTraits::dequeueWaiting(Hardware* hw, uint8_t slot)
{
    if (hw->directHandOff || slot >= hw->requestSlotCount || !hw->slotDescriptors)
        return nullptr;
    Request* w = hw->adapterWait.popHead();
    if (w)
        w->slotDescriptor = &hw->slotDescriptors[slot];
    return w;
}

bool QueueTraits::targetInChip(Hardware* hw, TargetQueue* q)
{
    for (uint32_t s = 0; s < hw->requestSlotCount; ++s) {
        Req* r = hw->slotTable[s];
        if (r && r != listEnd<Req>() && queueOf(r) == q)
            return true;
    }
    return false;
}

// After a device reset the target negotiates again when it wants to: the
// handlers' finishRequest has set that with the sequencer paused.
void QueueTraits::resetTargetSetting(Request*)
{
}

void QueueTraits::busReset(Hardware* hw, Request* r)
{
    performBusReset(hw, r);
}

void QueueTraits::prepareRescan(Hardware* hw)
{
    if (!(hw->adapterFlags & AdRescan) && (hw->adapterFlags & AdScanSetting) == AdScanSettingRescan)
        hw->adapterFlags |= AdRescan;
}

void QueueTraits::startScan(Hardware* hw, Request* r)
{
    scanStart(adapterOf(hw), r->ioBlock);
}

Outcome QueueTraits::outcomeOf(Request const* r)
{
    Outcome o = {};
    o.completionClass = r->head.completionClass;
    o.completionCode = r->head.completionCode;
    o.scsiStatus = r->head.scsiStatus;
    o.senseReceived = r->senseCount;
    o.residual = r->dataResidual;
    return o;
}

void QueueTraits::noteBusReset(IoBlockView& io, Request* r)
{
    if (uint32_t const at = io.get(IoField::SenseBuffer))
        put32(reinterpret_cast<uint8_t*>(uintptr_t(at)), r->busHandle);
}

}
