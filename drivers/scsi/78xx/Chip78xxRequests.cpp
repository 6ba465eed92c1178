#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxInterrupts.h"

namespace Chip78xx {

using namespace ChipLayer;

namespace {

uint8_t slotCount(Hw* hw)
{
    return hw->requestSlotCount;
}

uint32_t fifoEntries(Hw* hw)
{
    return hw->requestSlotCount + 1u;
}

void writeRegister32(Hw* hw, uint8_t first, uint32_t v)
{
    for (uint32_t i = 0; i < 4; ++i, v >>= 8)
        hw->write(first + i, uint8_t(v));
}

uint32_t readRegisters(Hw* hw, uint8_t first, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = bytes; i-- > 0;)
        v = v << 8 | hw->read(first + i);
    return v;
}

uint8_t window(uint8_t offset)
{
    return uint8_t(RegSlotWindow + offset);
}

uint8_t targetIdOf(Req* r)
{
    TargetUnit* u = targetOf(r);
    return u ? u->target : 0;
}

void clearWindow(Hw* hw, uint8_t last)
{
    for (uint32_t reg = RegSlotWindow; reg <= last; ++reg)
        hw->write(reg, 0);
}

// The request area that holds a RequestBlock.
uint8_t* requestAreaOf(Req* r)
{
    return reinterpret_cast<uint8_t*>(r) - longCdbBytes;
}

// What both builders share: the CDB (or its copy's bus address), the first
// scatter element and the length byte.
struct BuildParts {
    uint8_t length;
    bool data;
    bool more;
    uint32_t listBus;
    uint32_t firstAddress;
    uint32_t firstLength;
};

BuildParts buildParts(Req* r, uint8_t* cdbField)
{
    AdapterBlock* a = adapterOf(hardwareOf(r));
    CommandParts const c = commandParts(ioView(r->ioBlock), requestAreaOf(r), cdbField, cdbInlineBytes,
                                        a->callbacks.AddBusOffset);
    BuildParts p = {};
    p.data = c.data;
    p.length = c.cdbLength;
    if (!p.data) {
        p.length |= LengthNoData;
        return p;
    }
    if (!c.more)
        p.length |= LengthLastElement;
    p.more = c.more;
    p.listBus = c.listBus;
    p.firstAddress = c.firstAddress;
    p.firstLength = c.firstLength;
    return p;
}

uint8_t tagControl(Req* r, bool disconnect)
{
    if (r->head.flags & ReqTagged) {
        uint32_t tag = ioView(r->ioBlock).get(IoField::TagType);
        return tagMessageByType[tag < TagUntagged ? tag : TagSimple];
    }
    return disconnect ? ControlDisconnect : 0;
}

}

void buildCommandBlock64(RequestBlock* r, AdapterBlock*)
{
    uint8_t* cb = r->commandBlock;
    for (uint32_t i = 0; i < commandBlockBytesMode0; ++i)
        cb[i] = 0;
    BuildParts const p = buildParts(r, cb + Cb0Cdb);
    uint8_t control = tagControl(r, !(r->head.flags & ReqNoDisconnect));
    if (p.data) {
        if (p.more) {
            control |= ControlMore;
            put32(cb + Cb0ScatterList, p.listBus);
        }
        cb[Cb0ElementSize] = sizeof(DataListElement);
        put32(cb + Cb0FirstAddress, p.firstAddress);
        put24(cb + Cb0FirstLength, p.firstLength);
    }
    cb[Cb0Control] = control;
    cb[Cb0Target] = targetIdOf(r);
    cb[Cb0Length] = p.length;
    cb[Cb0Unit] = targetOf(r)->unit;
}

void buildCommandBlock32(RequestBlock* r, AdapterBlock*)
{
    uint8_t* cb = r->commandBlock;
    for (uint32_t i = 0; i < commandBlockBytesMode3; ++i)
        cb[i] = 0;
    BuildParts const p = buildParts(r, cb + Cb3Cdb);
    TargetUnit* u = targetOf(r);
    bool const disconnect = (u->settings->flags & SetTagged) && !(r->head.flags & ReqNoDisconnect);
    uint8_t control = tagControl(r, disconnect);
    if (p.data) {
        if (p.more)
            control |= ControlMore;
        put32(cb + Cb3SecondElement, p.listBus + sizeof(DataListElement));
        put32(cb + Cb3FirstAddress, p.firstAddress);
        put24(cb + Cb3FirstLength, p.firstLength);
    }
    cb[Cb3Control] = control;
    cb[Cb3Target] = u->target;
    cb[Cb3Unit] = u->unit;
    cb[Cb3Length] = p.length;
}

void postRequest(Hw* hw, Req* r)
{
    hw->slotTable[r->head.slot] = r;
    hw->modeTable->blockAddress(hw, r);
    hw->modeTable->post(hw, r);
    hw->flush();
}

void resetSetting(Hw* hw, uint8_t target)
{
    uint8_t const v = hw->targetSettings[target].wanted & SettingWanted ? SettingNegotiate : 0;
    hw->modeTable->setSettingAll(hw, target, v);
}

void askAttention(Hw* hw)
{
    hw->write(RegSequencerControl, uint8_t(hw->read(RegSequencerControl) | SequencerAttention));
    hw->write(RegAttentionCode, hw->modeIndex == Mode0 ? 13 : 1);
    hw->write(RegAttentionControl, 0);
}

namespace {

// ---- routines of both modes ----

void blockAddress(Hw* hw, Req* r)
{
    uint32_t const b = hw->modeTable->commandBlockSize;
    r->commandBlock = hw->commandBlocks + r->head.slot * b;
    r->commandBlockSize = b;
    uint32_t bus = hw->commandBlockBusAddress;
    AdapterBlock* a = adapterOf(hw);
    if (a->callbacks.AddBusOffset)
        a->callbacks.AddBusOffset(&bus, r->head.slot * b);
    else
        bus += r->head.slot * b;
    r->commandBlockBusAddress = bus;
}

void areaAddress(Hw* hw)
{
    hw->commandBlockBusAddress = busAddress(hw, hw->commandBlocks);
    hw->commandBlockAreaSize = hw->requestSlotCount * hw->modeTable->commandBlockSize;
}

uint8_t* queueOutEntry(Hw* hw, uint32_t position)
{
    return hw->queueOutFifo + position * queueEntryBytes;
}

// The queue-out entry after `position` and the generation it is written with:
// past the last of the N + 1 entries the chip starts again at entry 0 with the
// next generation. With 255 slots there are 256 entries, one more than a byte
// counts, so the step is taken in 32 bits.
void stepQueueOut(Hw* hw, uint32_t& position, uint8_t& generation)
{
    if (++position == fifoEntries(hw)) {
        position = 0;
        ++generation;
    }
}

uint8_t nextFinished(Hw* hw)
{
    uint8_t* e = queueOutEntry(hw, hw->queueOutPosition);
    if (e[queueOutGenerationOffset] != hw->queueOutGeneration)
        return noSlotByte;
    uint8_t const slot = e[0];
    uint32_t position = hw->queueOutPosition;
    stepQueueOut(hw, position, hw->queueOutGeneration);
    hw->queueOutPosition = uint8_t(position);
    hw->write(hw->modeTable->queueOutRegisters[0], hw->queueOutPosition);
    return slot;
}

uint8_t countFinished(Hw* hw)
{
    uint32_t position = hw->queueOutPosition;
    uint8_t generation = hw->queueOutGeneration;
    uint32_t n = 0;
    while (n < fifoEntries(hw) && queueOutEntry(hw, position)[queueOutGenerationOffset] == generation) {
        ++n;
        stepQueueOut(hw, position, generation);
    }
    return uint8_t(n);
}

// Takes a finished request's entry out of the queue-out FIFO; it finishes
// normally.
bool takeFinished(Hw* hw, Req* r)
{
    uint32_t const entries = fifoEntries(hw);
    uint32_t const pending = countFinished(hw);
    for (uint32_t k = 0; k < pending; ++k) {
        uint32_t const at = (hw->queueOutPosition + k) % entries;
        if (queueOutEntry(hw, at)[0] != r->head.slot)
            continue;
        // Entries before it move up one place, then the read position advances.
        for (uint32_t j = k; j > 0; --j) {
            uint8_t* to = queueOutEntry(hw, (hw->queueOutPosition + j) % entries);
            uint8_t const* from = queueOutEntry(hw, (hw->queueOutPosition + j - 1) % entries);
            to[0] = from[0];
        }
        nextFinished(hw);
        if (hw->pendingCompletions)
            --hw->pendingCompletions;
        r->head.completionClass = ClassNone;
        r->state = RqFinished;
        Queues::finishRequest(hw, r);
        return true;
    }
    return false;
}

// A posted request the sequencer has not fetched yet.
bool takeBackPosted(Hw* hw, Req* r, uint8_t code)
{
    ModeTable const* m = hw->modeTable;
    uint32_t const entries = fifoEntries(hw);
    uint32_t const width = hw->modeIndex == Mode0 ? queueEntryBytes : 1;
    uint32_t const slotOffset = hw->modeIndex == Mode0 ? queueInSlotOffset : 0;
    uint32_t const fetch = hw->read(m->queueInFetchRegister) % entries;
    uint32_t const host = hw->queueInPosition;
    for (uint32_t at = fetch, n = 0; at != host && n < entries; at = (at + 1) % entries, ++n) {
        if (hw->queueInFifo[at * width + slotOffset] != r->head.slot)
            continue;
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        r->state = RqTakenBack;
        if (at == fetch && code != CodeDeviceReset) {
            r->commandBlock[hw->modeIndex == Mode0 ? uint8_t(Cb0Abort) : uint8_t(Cb3Abort)] = abortMark;
            return true;
        }
        for (uint32_t j = at; (j + 1) % entries != host; j = (j + 1) % entries)
            for (uint32_t b = 0; b < width; ++b)
                hw->queueInFifo[j * width + b] = hw->queueInFifo[((j + 1) % entries) * width + b];
        hw->queueInPosition = uint8_t((host + entries - 1) % entries);
        hw->write(m->queueInRegister, hw->queueInPosition);
        Queues::finishRequest(hw, r);
        return true;
    }
    return false;
}

void terminate(Hw* hw, Req* r, uint8_t code)
{
    ModeTable const* m = hw->modeTable;
    if (hw->modeIndex == Mode0)
        for (PollLimit limit(pollMax); limit.another();) {
            uint8_t const v = hw->read(RegSequencerFlagsEE);
            if (!(v & 0x10) || (v & 0x40))
                break;
        }
    if (m->takeFinished(hw, r))
        return;
    if (m->takeBackPosted(hw, r, code))
        return;
    if (code == CodeDeviceReset) {
        if (m->unlinkWaitList && m->unlinkWaitList(hw, r, code))
            return;
        if (m->unlinkPostFirst && m->unlinkPostFirst(hw, r, code))
            return;
        if (m->unlinkBusy && m->unlinkBusy(hw, r, code))
            return;
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        Queues::finishRequest(hw, r);
        return;
    }
    if (m->unlinkBusy && m->unlinkBusy(hw, r, code))
        return;
    if (r->head.completionCode == CodeNone) {
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
    }
    r->state = RqAbortAsked;
    askAttention(hw);
}

uint32_t residual(Hw* hw, Req* r)
{
    bool const mode0 = hw->modeIndex == Mode0;
    uint8_t const lengthByte = hw->read(window(mode0 ? uint8_t(Cb0Length) : uint8_t(Cb3Length)));
    if (lengthByte & LengthNoData)
        return 0;
    uint32_t count;
    uint32_t address;
    uint8_t flags;
    if (mode0) {
        if (lengthByte & 0x3F) {
            count = readRegisters(hw, 0xBC, 3);
            address = readRegisters(hw, 0xB0, 4);
            flags = hw->read(0xAE);
        } else {
            count = readRegisters(hw, 0xA0, 3) + hw->read(0xAB);
            address = readRegisters(hw, 0xA6, 4);
            flags = hw->read(0xA4);
        }
    } else {
        count = readRegisters(hw, 0xB8, 3);
        address = readRegisters(hw, 0xA8, 4);
        flags = hw->read(0xAC);
        (void)hw->read(0xA3);
        (void)hw->read(0xB2);
    }
    if (flags & 0x80)
        return count;
    IoBlockView io = ioView(r->ioBlock);
    DataListElement const* e = reinterpret_cast<DataListElement const*>(uintptr_t(io.get(IoField::DataListVirtual)));
    // The walk stays inside the list the IoBlock names, whatever its elements say.
    uint32_t const entries = io.get(IoField::DataListLength) / sizeof(DataListElement);
    if (!e || entries == 0)
        return count;
    uint32_t n = 0;
    while (n + 1 < entries && e[n].busAddress != address && !(e[n].byteCount & dataListLast))
        ++n;
    if (e[n].busAddress != address)
        return count;
    uint32_t sum = count;
    for (uint32_t k = n; k + 1 < entries && !(e[k].byteCount & dataListLast);)
        sum += e[++k].byteCount & 0xFFFFFF;
    return sum;
}

void modifyPointer(Hw* hw, Req* r)
{
    uint8_t const control = hw->read(window(hw->modeIndex == Mode0 ? uint8_t(Cb0Control) : uint8_t(Cb3Control)));
    if (control & ControlMore) {
        handleSpecialMessage(hw, r);
        return;
    }
    uint32_t const argument = uint32_t(r->message[1]) << 24 | uint32_t(r->message[2]) << 16
        | uint32_t(r->message[3]) << 8 | r->message[4];
    writeRegister32(hw, RegHostCount, readRegisters(hw, RegHostAddress, 4) + argument);
    hw->write(RegScsiTransferControl, uint8_t(hw->read(RegScsiTransferControl) | 0x02));
    (void)hw->read(RegScsiData);
    restartAt(hw, hw->modeTable->modifyPointerAddress);
}

uint8_t getSetting0(Hw* hw, uint8_t t)
{
    return hw->read(hw->modeTable->transferRegisterBase + t);
}

uint8_t getSetting3(Hw* hw, uint8_t t)
{
    return hw->targetSettings[t].current;
}

void settingToChip(Hw* hw, uint8_t v)
{
    if (hw->chipFlags & ChSettingToChip) {
        hw->write(RegTransferSetting, v);
        hw->chipFlags &= uint16_t(~ChSettingToChip);
    }
}

void setSetting0(Hw* hw, uint8_t t, uint8_t v)
{
    settingToChip(hw, v);
    hw->write(hw->modeTable->transferRegisterBase + t, v);
}

void setSetting3(Hw* hw, uint8_t t, uint8_t v)
{
    settingToChip(hw, v);
    hw->targetSettings[t].current = v;
}

// Mode 3 also rewrites the setting in the blocks of the target's requests.
void setSetting3All(Hw* hw, uint8_t t, uint8_t v)
{
    setSetting3(hw, t, v);
    for (uint32_t s = 0; s < slotCount(hw); ++s) {
        Req* r = hw->slotTable[s];
        if (r != listEnd<Req>() && r && targetOf(r) && targetOf(r)->target == t)
            r->commandBlock[Cb3Setting] = v;
    }
}

void fastRegisterBit(Hw* hw, uint8_t t, bool on)
{
    uint8_t const reg = hw->modeTable->fastRegisters[t / 8];
    uint8_t const bit = uint8_t(1u << (t % 8));
    uint8_t const v = hw->read(reg);
    hw->write(reg, on ? uint8_t(v | bit) : uint8_t(v & ~bit));
}

void fastTransferBit(Hw* hw, bool on)
{
    uint8_t const v = hw->read(RegScsiTransferControl);
    hw->write(RegScsiTransferControl, on ? uint8_t(v | 0x20) : uint8_t(v & ~0x20));
}

bool fastGet0(Hw* hw, uint8_t t)
{
    return hw->read(hw->modeTable->fastRegisters[t / 8]) >> (t % 8) & 1;
}

void fastSet0(Hw* hw, uint8_t t, bool on)
{
    fastRegisterBit(hw, t, on);
    fastTransferBit(hw, on);
}

void fastClear0(Hw* hw, uint8_t t)
{
    fastSet0(hw, t, false);
}

void fastByPeriod0(Hw* hw, uint8_t t, uint8_t period)
{
    fastSet0(hw, t, period < fastPeriodBelow);
}

bool fastGet3(Hw* hw, uint8_t t)
{
    return hw->targetSettings[t].flags & SetFastInForce;
}

void fastSet3(Hw* hw, uint8_t t, bool on)
{
    TargetSettings& s = hw->targetSettings[t];
    s.flags = on ? uint16_t(s.flags | SetFastInForce) : uint16_t(s.flags & ~SetFastInForce);
    for (uint32_t k = 0; k < slotCount(hw); ++k) {
        Req* r = hw->slotTable[k];
        if (r != listEnd<Req>() && r && targetOf(r) && targetOf(r)->target == t)
            r->commandBlock[Cb3Control] = on ? uint8_t(r->commandBlock[Cb3Control] | ControlFast)
                                             : uint8_t(r->commandBlock[Cb3Control] & ~ControlFast);
    }
    fastTransferBit(hw, on);
}

void fastClear3(Hw* hw, uint8_t t)
{
    fastSet3(hw, t, false);
}

void fastByPeriod3(Hw* hw, uint8_t t, uint8_t period)
{
    fastSet3(hw, t, period < fastPeriodBelow);
}

// ---- mode 0 ----

int loadProgram0(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode0, programBytesMode0);
}

void selectSlot(Hw* hw, uint8_t slot)
{
    hw->write(RegSlotSelect, slot);
}

void resetCommon(Hw* hw)
{
    for (uint32_t s = 0; s < slotCount(hw); ++s)
        hw->slotTable[s] = listEnd<Req>();
    for (uint8_t t = 0; t < targetsMax; ++t)
        hw->modeTable->setSettingAll(hw, t, hw->targetSettings[t].wanted & SettingWanted ? SettingNegotiate : 0);
    hw->modeTable->areaAddress(hw);
}

void resetFifos0(Hw* hw)
{
    ModeTable const* m = hw->modeTable;
    resetCommon(hw);
    uint16_t noTag = 0;
    for (uint32_t t = 0; t < targetsMax; ++t)
        if (!(hw->targetSettings[t].flags & SetTagged))
            noTag |= uint16_t(1u << t);
    hw->write(m->noTaggingRegister, uint8_t(noTag));
    hw->write(m->noTaggingRegister + 1u, uint8_t(noTag >> 8));
    writeRegister32(hw, m->queueInAddressRegister, busAddress(hw, hw->queueInFifo));
    hw->write(m->queueInRegister, 0);
    hw->queueInPosition = 0;
    hw->write(m->queueInFetchRegister, 0);
    writeRegister32(hw, m->queueOutAddressRegister, busAddress(hw, hw->queueOutFifo));
    hw->write(m->waitListRegister, listEndByte);
    hw->write(m->queueOutRegisters[0], 0);
    hw->queueOutPosition = 0;
    hw->write(m->queueOutRegisters[1], 0xFF);
    hw->queueOutGeneration = 0;
    hw->write(m->postFirstRegister, listEndByte);
    for (uint32_t i = 0; i < queueEntryBytes * fifoEntries(hw); ++i)
        hw->queueOutFifo[i] = 0xFF;
    hw->write(m->currentSlotRegister, noSlotByte);
    hw->write(m->selectingSlotRegister, noSlotByte);
    hw->write(m->slotCountRegister, uint8_t(hw->requestSlotCount + 1u));
}

void post0(Hw* hw, Req* r)
{
    adapterOf(hw)->buildCommandBlock(r, adapterOf(hw));
    uint8_t* e = hw->queueInFifo + hw->queueInPosition * queueEntryBytes;
    put32(e, r->commandBlockBusAddress);
    e[queueInSlotOffset] = r->head.slot;
    hw->queueInPosition = uint8_t((hw->queueInPosition + 1u) % fifoEntries(hw));
    hw->write(hw->modeTable->queueInRegister, hw->queueInPosition);
}

uint8_t linkOf(Hw* hw, uint8_t slot)
{
    selectSlot(hw, slot);
    return hw->read(window(Cb0Link));
}

void setLink(Hw* hw, uint8_t slot, uint8_t next)
{
    selectSlot(hw, slot);
    hw->write(window(Cb0Link), next);
}

void pushPostFirst0(Hw* hw, uint8_t slot)
{
    ModeTable const* m = hw->modeTable;
    uint8_t const saved = hw->read(RegSlotSelect);
    uint8_t const head = hw->read(m->postFirstRegister);
    setLink(hw, slot, head);
    if (head == listEndByte)
        hw->write(m->postFirstRegister + 1u, slot);
    hw->write(m->postFirstRegister, slot);
    selectSlot(hw, saved);
}

void postFirst0(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    if (r->head.scsiStatus == ScsiCheckCondition && (hw->read(RegScsiSequence) & 0x40)) {
        uint8_t const selecting = hw->read(m->selectingSlotRegister);
        Req* other = selecting < slotCount(hw) ? hw->slotTable[selecting] : nullptr;
        if (other && other != listEnd<Req>() && other != r && targetOf(other) == targetOf(r)) {
            pushPostFirst0(hw, selecting);
            hw->write(RegScsiSequence, uint8_t(hw->read(RegScsiSequence) & 0x33));
        }
    }
    pushPostFirst0(hw, r->head.slot);
}

// Removes a slot from a sequencer list linked through the slot windows.
bool unlinkList0(Hw* hw, uint8_t headRegister, bool hasTail, uint8_t slot)
{
    uint8_t const saved = hw->read(RegSlotSelect);
    uint8_t previous = listEndByte;
    uint8_t current = hw->read(headRegister);
    bool found = false;
    for (uint32_t n = 0; n < 256 && current != listEndByte; ++n) {
        uint8_t const next = linkOf(hw, current);
        if (current == slot) {
            if (previous == listEndByte)
                hw->write(headRegister, next);
            else
                setLink(hw, previous, next);
            if (hasTail && hw->read(headRegister + 1u) == slot)
                hw->write(headRegister + 1u, previous);
            found = true;
            break;
        }
        previous = current;
        current = next;
    }
    selectSlot(hw, saved);
    return found;
}

bool unlinkWaitList0(Hw* hw, Req* r, uint8_t)
{
    if (!unlinkList0(hw, hw->modeTable->waitListRegister, false, r->head.slot))
        return false;
    r->head.completionClass = ClassNone;
    r->state = RqFinished;
    Queues::finishRequest(hw, r);
    return true;
}

bool unlinkPostFirst0(Hw* hw, Req* r, uint8_t code)
{
    if (!unlinkList0(hw, hw->modeTable->postFirstRegister, true, r->head.slot))
        return false;
    r->head.completionClass = ClassTerminated;
    r->head.completionCode = code;
    r->state = RqTakenBack;
    Queues::finishRequest(hw, r);
    return true;
}

void releaseTarget0(Hw* hw, Req* r)
{
    uint8_t const saved = hw->read(RegSlotSelect);
    selectSlot(hw, targetIdOf(r));
    hw->write(hw->modeTable->busyTargetRegister, 0xFF);
    selectSlot(hw, saved);
}

void clearBusyTable0(Hw* hw)
{
    uint32_t const count = hw->adapterFlags & AdSlots255 ? hw->modeTable->busyClearCount : targetsMax;
    uint8_t const saved = hw->read(RegSlotSelect);
    for (uint32_t s = 0; s < count; ++s) {
        selectSlot(hw, uint8_t(s));
        hw->write(hw->modeTable->busyTargetRegister, 0xFF);
    }
    selectSlot(hw, saved);
}

void writeSenseCdb(Hw* hw, uint8_t* bytes, bool toWindow, uint8_t at, Req* r)
{
    uint8_t const cdb[6] = { 0x03, uint8_t(targetOf(r)->unit << 5), 0, 0, r->senseLength, 0 };
    for (uint32_t i = 0; i < 6; ++i) {
        if (toWindow)
            hw->write(window(uint8_t(at + i)), cdb[i]);
        else
            bytes[at + i] = cdb[i];
    }
}

constexpr uint8_t senseLengthByte = 0x86;

void startSense0(Hw* hw, Req* r)
{
    r->state = RqSense;
    uint8_t const saved = hw->read(RegSlotSelect);
    selectSlot(hw, r->head.slot);
    clearWindow(hw, window(Cb0Unit));
    hw->write(window(Cb0Control), ControlMore);
    hw->write(window(Cb0Target), targetIdOf(r));
    hw->write(window(Cb0Unit), targetOf(r)->unit);
    hw->write(window(Cb0Length), senseLengthByte);
    writeSenseCdb(hw, nullptr, true, Cb0Cdb, r);
    writeRegister32(hw, window(Cb0FirstAddress), r->senseAddress);
    hw->write(window(Cb0FirstLength), r->senseLength);
    hw->write(window(Cb0FirstLength + 1), 0);
    hw->write(window(Cb0FirstLength + 2), 0);
    selectSlot(hw, saved);
    hw->modeTable->releaseTarget(hw, r);
    hw->modeTable->postFirst(hw, r);
}

void probeSlots0(Hw* hw)
{
    static constexpr uint8_t pattern[4] = { 0xDD, 0x66, 0xAA, 0x55 };
    uint32_t const opened = hw->modeTable->openWindow(hw);
    uint8_t const saved = hw->read(RegSlotSelect);
    selectSlot(hw, 0xFF);
    uint8_t keep[4];
    for (uint32_t i = 0; i < 4; ++i) {
        keep[i] = hw->read(RegSlotWindow + i);
        hw->write(RegSlotWindow + i, pattern[i]);
    }
    auto holdsPattern = [hw]() {
        for (uint32_t i = 0; i < 4; ++i)
            if (hw->read(RegSlotWindow + i) != pattern[i])
                return false;
        return true;
    };
    uint8_t d = 0xFF;
    selectSlot(hw, 0x7F);
    while (d > 0 && holdsPattern()) {
        d >>= 1;
        selectSlot(hw, uint8_t(d >> 1));
    }
    selectSlot(hw, d);
    for (uint32_t i = 0; i < 4; ++i)
        hw->write(RegSlotWindow + i, keep[i]);
    selectSlot(hw, saved);
    if (!opened)
        closeWindow(hw);
    uint32_t const count = d == 0xFF ? 255 : d + 1u;
    if (count == 255)
        hw->adapterFlags |= AdSlots255;
    if (count < hw->requestSlotCount)
        hw->requestSlotCount = uint8_t(count);
}

uint32_t openWindow0(Hw* hw)
{
    uint32_t const config = pciRead(hw, PciDeviceConfig);
    if (!(config & DeviceConfigExternalMemory))
        return 1;
    bool const closed = config & DeviceConfigWindowClosed;
    if (closed)
        pciWrite(hw, PciDeviceConfig, config & ~DeviceConfigWindowClosed);
    hw->write(RegFunctionSelect, uint8_t(adapterOf(hw)->adapterLocation[3]));
    return closed ? 0 : 1;
}

void abortMessage0(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    if (hw->read(m->currentSlotRegister) == r->head.slot
        && ((hw->read(RegSequencerFlagsEB) & 0x08) || (hw->read(RegSequencerFlagsEE) & 0x18)
            || (hw->read(RegSequencerState) & 0x38))) {
        r->head.completionClass = ClassNone;
        r->state = RqFinished;
        Queues::finishRequest(hw, r);
        return;
    }
    uint8_t const saved = hw->read(RegSlotSelect);
    if ((hw->read(RegScsiSequence) & 0x40) && hw->read(m->selectingSlotRegister) == r->head.slot) {
        selectSlot(hw, r->head.slot);
        hw->write(window(Cb0Abort), uint8_t(hw->read(window(Cb0Abort)) | abortMark));
        selectSlot(hw, saved);
        r->state = RqTakenBack;
        return;
    }
    if (unlinkPostFirst0(hw, r, r->head.completionCode) || unlinkWaitList0(hw, r, r->head.completionCode)
        || takeFinished(hw, r))
        return;
    selectSlot(hw, r->head.slot);
    hw->write(window(Cb0Abort), uint8_t(hw->read(window(Cb0Abort)) | abortMark));
    hw->write(window(Cb0Control), uint8_t(hw->read(window(Cb0Control)) | ControlMessageOnly));
    hw->write(window(Cb0MessageOffset), 0);
    hw->write(window(Cb0Message), r->head.flags & ReqTagged ? MessageAbortTag : MessageAbort);
    selectSlot(hw, saved);
    m->postFirst(hw, r);
    r->state = RqAbortMessage;
}

void deviceReset0(Hw* hw, Req* r)
{
    bool const didPause = pauseIfRunning(hw);
    uint8_t const saved = hw->read(RegSlotSelect);
    selectSlot(hw, r->head.slot);
    clearWindow(hw, window(Cb0Unit));
    hw->write(window(Cb0Control), ControlMessageOnly);
    hw->write(window(Cb0Target), targetIdOf(r));
    hw->write(window(Cb0Unit), targetOf(r)->unit);
    hw->write(window(Cb0Length), LengthNoData);
    hw->write(window(Cb0MessageOffset), 0);
    hw->write(window(Cb0Message), MessageDeviceReset);
    selectSlot(hw, saved);
    hw->slotTable[r->head.slot] = r;
    r->state = RqResetAsked;
    askAttention(hw);
    if (didPause)
        unpause(hw);
}

// Mode 0's store: a stack (depth in freeLow) without slot 2; slot 0 on top.
void initSlots0(Hw* hw)
{
    uint8_t n = 0;
    for (uint32_t s = slotCount(hw); s-- > 0;)
        if (s != reservedSlot || slotCount(hw) <= reservedSlot)
            hw->freeSlots[n++] = uint8_t(s);
    hw->freeLow = n;
}

uint8_t takeSlot0(Hw* hw, Req*)
{
    return hw->freeLow == 0 ? noSlotByte : hw->freeSlots[--hw->freeLow];
}

void returnSlot0(Hw* hw, uint8_t slot)
{
    if (hw->freeLow < slotCount(hw))
        hw->freeSlots[hw->freeLow++] = slot;
}

Req* dequeueWaiting0(Hw* hw, uint8_t)
{
    return hw->adapterWait.popHead();
}

// ---- mode 3 ----

int loadProgram3(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode3, programBytesMode3);
}

void resetFifos3(Hw* hw)
{
    ModeTable const* m = hw->modeTable;
    resetCommon(hw);
    writeRegister32(hw, m->queueInAddressRegister, busAddress(hw, hw->queueInFifo));
    hw->write(m->queueInRegister, 0);
    hw->queueInPosition = 0;
    hw->write(m->queueInFetchRegister, 0);
    writeRegister32(hw, m->queueOutAddressRegister, busAddress(hw, hw->queueOutFifo));
    hw->write(m->queueOutRegisters[0], 0);
    hw->queueOutPosition = 0;
    hw->write(m->queueOutRegisters[1], 0xFF);
    hw->queueOutGeneration = 0;
    writeRegister32(hw, mode3Registers.commandBlockAddress, hw->commandBlockBusAddress);
    for (uint32_t t = 0; t < targetsMax; ++t)
        hw->write(mode3Registers.busyTargets + t, noBusySlot);
    for (uint32_t i = 0; i < queueEntryBytes * fifoEntries(hw); ++i)
        hw->queueOutFifo[i] = 0xFF;
    for (uint32_t i = 0; i < fifoEntries(hw); ++i)
        hw->queueInFifo[i] = 0xFF;
    hw->write(m->currentSlotRegister, noSlotByte);
    hw->write(m->selectingSlotRegister, noSlotByte);
    hw->write(m->slotCountRegister, uint8_t(hw->requestSlotCount + 1u));
}

void post3(Hw* hw, Req* r)
{
    adapterOf(hw)->buildCommandBlock(r, adapterOf(hw));
    TargetUnit* u = targetOf(r);
    r->commandBlock[Cb3Setting] = u->settings->current;
    if (u->settings->flags & SetFastInForce)
        r->commandBlock[Cb3Control] |= ControlFast;
    hw->queueInFifo[hw->queueInPosition] = r->head.slot;
    hw->queueInPosition = uint8_t((hw->queueInPosition + 1u) % fifoEntries(hw));
    hw->write(hw->modeTable->queueInRegister, hw->queueInPosition);
}

void postFirst3(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    uint32_t const entries = fifoEntries(hw);
    auto pushFront = [hw, m, entries](uint8_t slot) {
        uint8_t const fetch = uint8_t((hw->read(m->queueInFetchRegister) + entries - 1) % entries);
        hw->queueInFifo[fetch] = slot;
        hw->write(m->queueInFetchRegister, fetch);
        return fetch;
    };
    if (r->head.scsiStatus == ScsiCheckCondition && (hw->read(RegScsiSequence) & 0x40)) {
        uint8_t const selecting = hw->read(m->selectingSlotRegister);
        Req* other = selecting < slotCount(hw) ? hw->slotTable[selecting] : nullptr;
        if (other && other != listEnd<Req>() && other != r && targetOf(other) == targetOf(r))
            pushFront(selecting);
    }
    uint8_t const at = pushFront(r->head.slot);
    uint8_t const target = targetIdOf(r);
    if (hw->read(mode3Registers.busyTargets + target) != noBusySlot)
        hw->write(mode3Registers.busyTargets + target, noBusySlot);
    writeRegister32(hw, mode3Registers.queueInEntryAddress, busAddress(hw, hw->queueInFifo + at));
}

void releaseTarget3(Hw* hw, Req* r)
{
    hw->write(mode3Registers.busyTargets + targetIdOf(r), noBusySlot);
}

void errorHook3(Hw* hw, Req* r)
{
    releaseTarget3(hw, r);
}

void clearBusyTable3(Hw* hw)
{
    for (uint32_t t = 0; t < targetsMax; ++t)
        hw->write(mode3Registers.busyTargets + t, noBusySlot);
}

void probeSlots3(Hw* hw)
{
    (void)hw;
}

void startSense3(Hw* hw, Req* r)
{
    r->state = RqSense;
    uint8_t* cb = r->commandBlock;
    for (uint32_t i = 0; i < commandBlockBytesMode3; ++i)
        cb[i] = 0;
    cb[Cb3Control] = ControlMore;
    cb[Cb3Target] = targetIdOf(r);
    cb[Cb3Unit] = targetOf(r)->unit;
    cb[Cb3Length] = senseLengthByte;
    writeSenseCdb(hw, cb, false, Cb3Cdb, r);
    put32(cb + Cb3FirstAddress, r->senseAddress);
    put24(cb + Cb3FirstLength, r->senseLength);
    cb[Cb3Setting] = targetOf(r)->settings->current;
    releaseTarget3(hw, r);
    hw->modeTable->postFirst(hw, r);
}

bool unlinkBusy3(Hw* hw, Req* r, uint8_t code)
{
    uint8_t const target = targetIdOf(r);
    if (hw->read(mode3Registers.busyTargets + target) != r->head.slot)
        return false;
    hw->write(mode3Registers.busyTargets + target, noBusySlot);
    if (code == CodeDeviceReset) {
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        Queues::finishRequest(hw, r);
    } else {
        r->commandBlock[Cb3Abort] = abortMark;
        r->state = RqTakenBack;
    }
    return true;
}

void abortMessage3(Hw* hw, Req* r)
{
    ModeTable const* m = hw->modeTable;
    if ((hw->read(RegScsiSequence) & 0x40) && hw->read(m->selectingSlotRegister) == r->head.slot) {
        hw->write(RegSlotSelect, 1);
        hw->write(0xBF, uint8_t(hw->read(0xBF) | abortMark));
        hw->write(RegSlotSelect, 0);
        r->state = RqTakenBack;
        return;
    }
    if (takeFinished(hw, r))
        return;
    uint8_t* cb = r->commandBlock;
    cb[Cb3Control] |= ControlMessageOnly;
    cb[Cb3Abort] = abortMark;
    cb[Cb3MessageOffset] = 0;
    cb[Cb3Message] = r->head.flags & ReqTagged ? MessageAbortTag : MessageAbort;
    m->postFirst(hw, r);
    r->state = RqAbortMessage;
}

void deviceReset3(Hw* hw, Req* r)
{
    bool const didPause = pauseIfRunning(hw);
    uint8_t* cb = r->commandBlock;
    for (uint32_t i = 0; i < commandBlockBytesMode3; ++i)
        cb[i] = 0;
    cb[Cb3Control] = ControlMessageOnly;
    cb[Cb3Target] = targetIdOf(r);
    cb[Cb3Unit] = targetOf(r)->unit;
    cb[Cb3Length] = LengthNoData;
    cb[Cb3MessageOffset] = 0;
    cb[Cb3Message] = MessageDeviceReset;
    hw->slotTable[r->head.slot] = r;
    r->state = RqResetAsked;
    askAttention(hw);
    if (didPause)
        unpause(hw);
}

// Mode 3's store: a two-ended array of 0 .. N - 1; untagged requests take
// only slots below 30.
void initSlots3(Hw* hw)
{
    for (uint32_t s = 0; s < slotCount(hw); ++s)
        hw->freeSlots[s] = uint8_t(s);
    hw->freeLow = 0;
    hw->freeHigh = uint8_t(slotCount(hw) - 1);
}

uint8_t takeSlot3(Hw* hw, Req* r)
{
    // freeLow: the next low slot; freeHigh: the next high slot. A taken slot's
    // place holds noSlotByte.
    if ((r->head.flags & ReqTagged) && hw->freeHigh >= lowSlotsEnd && hw->freeHigh < slotCount(hw)
        && hw->freeSlots[hw->freeHigh] != noSlotByte) {
        uint8_t const slot = hw->freeSlots[hw->freeHigh];
        hw->freeSlots[hw->freeHigh] = noSlotByte;
        --hw->freeHigh;
        return slot;
    }
    if (hw->freeLow < lowSlotsEnd && hw->freeLow <= hw->freeHigh && hw->freeLow < slotCount(hw)
        && hw->freeSlots[hw->freeLow] != noSlotByte) {
        uint8_t const slot = hw->freeSlots[hw->freeLow];
        hw->freeSlots[hw->freeLow] = noSlotByte;
        ++hw->freeLow;
        return slot;
    }
    return noSlotByte;
}

void returnSlot3(Hw* hw, uint8_t slot)
{
    if (slot < lowSlotsEnd && hw->freeLow > 0) {
        hw->freeSlots[--hw->freeLow] = slot;
    } else if (slot >= lowSlotsEnd && hw->freeHigh + 1u < slotCount(hw)) {
        hw->freeSlots[++hw->freeHigh] = slot;
    }
}

Req* dequeueWaiting3(Hw* hw, uint8_t slot)
{
    if (slot >= lowSlotsEnd)
        return hw->adapterWait.takeFirst([](Req* r) { return (r->head.flags & ReqTagged) != 0; });
    return hw->adapterWait.popHead();
}

}

ModeTable const mode0Table = {
    commandBlockBytesMode0,
    mode0Registers.busyTarget,
    mode0Registers.timer,
    mode0Entries.resume,
    mode0Entries.delay,
    0xFF,
    mode0Entries.idle,
    mode0Entries.reject,
    mode0Entries.modifyPointer,
    mode0Registers.status,
    mode0Registers.currentSlot,
    mode0Registers.selectingSlot,
    mode0Registers.transferBase,
    mode0Registers.noTagging,
    mode0Registers.queueInAddress,
    mode0Registers.queueIn,
    mode0Registers.queueInFetch,
    mode0Registers.queueOutAddress,
    mode0Registers.waitList,
    { mode0Registers.queueOut[0], mode0Registers.queueOut[1] },
    mode0Registers.postFirst,
    mode0Registers.slotCount,
    { mode0Registers.fast[0], mode0Registers.fast[1] },
    mode0Registers.burst,
    loadProgram0,
    resetFifos0,
    post0,
    postFirst0,
    nextFinished,
    countFinished,
    releaseTarget0,
    startSense0,
    clearBusyTable0,
    probeSlots0,
    openWindow0,
    nullptr,
    areaAddress,
    blockAddress,
    setSetting0,
    setSetting0,
    getSetting0,
    fastGet0,
    fastClear0,
    fastByPeriod0,
    modifyPointer,
    abortMessage0,
    terminate,
    unlinkWaitList0,
    takeFinished,
    takeBackPosted,
    unlinkPostFirst0,
    nullptr,
    deviceReset0,
    residual,
    initSlots0,
    takeSlot0,
    returnSlot0,
    dequeueWaiting0,
};

ModeTable const mode3Table = {
    commandBlockBytesMode3,
    mode3Registers.busyTarget,
    mode3Registers.timer,
    mode3Entries.resume,
    mode3Entries.delay,
    0xFF,
    mode3Entries.idle,
    mode3Entries.reject,
    mode3Entries.modifyPointer,
    mode3Registers.status,
    mode3Registers.currentSlot,
    mode3Registers.selectingSlot,
    mode3Registers.transferBase,
    mode3Registers.noTagging,
    mode3Registers.queueInAddress,
    mode3Registers.queueIn,
    mode3Registers.queueInFetch,
    mode3Registers.queueOutAddress,
    mode3Registers.waitList,
    { mode3Registers.queueOut[0], mode3Registers.queueOut[1] },
    mode3Registers.postFirst,
    mode3Registers.slotCount,
    { mode3Registers.fast[0], mode3Registers.fast[1] },
    mode3Registers.burst,
    loadProgram3,
    resetFifos3,
    post3,
    postFirst3,
    nextFinished,
    countFinished,
    releaseTarget3,
    startSense3,
    clearBusyTable3,
    probeSlots3,
    nullptr,
    errorHook3,
    areaAddress,
    blockAddress,
    setSetting3,
    setSetting3All,
    getSetting3,
    fastGet3,
    fastClear3,
    fastByPeriod3,
    modifyPointer,
    abortMessage3,
    terminate,
    nullptr,
    takeFinished,
    takeBackPosted,
    nullptr,
    unlinkBusy3,
    deviceReset3,
    residual,
    initSlots3,
    takeSlot3,
    returnSlot3,
    dequeueWaiting3,
};

ModeTable const* const modeTables[ModeCount] = { &mode0Table, nullptr, nullptr, &mode3Table };

void closeWindow(Hw* hw)
{
    uint32_t const config = pciRead(hw, PciDeviceConfig);
    if (!(config & DeviceConfigWindowClosed))
        pciWrite(hw, PciDeviceConfig, config | DeviceConfigWindowClosed);
}

void startDeviceReset(Hw* hw, Req* r)
{
    hw->modeTable->blockAddress(hw, r);
    hw->modeTable->deviceReset(hw, r);
}

void endRequestsInChip(Hw* hw, uint8_t code)
{
    for (uint32_t s = 0; s < slotCount(hw); ++s) {
        Req* r = hw->slotTable[s];
        if (!r || r == listEnd<Req>())
            continue;
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        Queues::finishRequest(hw, r, false);
    }
}

void abortInChip(Hw* hw, Req* abort)
{
    Req* victim = static_cast<Req*>(abort->head.owner);
    bool const didPause = pauseIfRunning(hw);
    bool const inSlot = victim->head.slot < slotCount(hw) && hw->slotTable[victim->head.slot] == victim
        && victim->state != RqFinished;
    if (!inSlot) {
        abort->head.completionClass = ClassCondition;
        abort->head.completionCode = CodeAbortNotFound;
    } else {
        hw->modeTable->terminate(hw, victim, CodeAbort);
        switch (victim->state) {
        case RqFinished:
            abort->head.completionClass = ClassCondition;
            abort->head.completionCode = CodeAbortFinished;
            break;
        case RqTakenBack:
            abort->head.completionClass = ClassGood;
            break;
        case RqAbortAsked:
            abort->head.completionClass = ClassNone;
            abort->head.completionCode = CodeAbortCaught;
            break;
        default:
            abort->head.completionClass = ClassGood;
            break;
        }
    }
    if (didPause)
        unpause(hw);
}

void terminateTarget(Hw* hw, Req* op)
{
    bool const didPause = pauseIfRunning(hw);
    TargetUnit* u = targetOf(op);
    for (uint32_t s = 0; s < slotCount(hw); ++s) {
        Req* r = hw->slotTable[s];
        if (r && r != listEnd<Req>() && r != op && targetOf(r) && targetOf(r)->target == u->target)
            hw->modeTable->terminate(hw, r, CodeAbort);
    }
    if (didPause)
        unpause(hw);
}

void driveBusReset(Hw* hw)
{
    uint8_t const timer = hw->modeTable->timerRegister;
    uint8_t const low = hw->read(timer);
    uint8_t const high = hw->read(timer + 1u);
    hw->write(timer, uint8_t(resetPulseCount));
    hw->write(timer + 1u, uint8_t(resetPulseCount >> 8));
    restartAt(hw, hw->modeTable->delayAddress);
    uint8_t const rate = hw->read(RegScsiRate);
    hw->write(RegScsiRate, 0);
    hw->write(RegScsiTimer, 0);
    hw->write(RegInterruptAck, AckAll);
    hw->write(RegScsiSequence, 0x01);
    unpause(hw);
    for (PollLimit limit(pollMax); limit.another();)
        if (paused(hw) && (hw->read(RegInterruptStatus) & (InterruptSequencer | InterruptScsi)))
            break;
    hw->write(RegScsiSequence, 0);
    hw->write(RegScsiInterrupt, ScsiBusReset);
    uint8_t const seen = hw->read(RegScsiInterrupt);
    hw->write(RegScsiInterruptEnable, 0xFF);
    hw->write(RegScsiInterrupt, uint8_t(seen & ~ScsiDataDone));
    hw->write(RegInterruptAck, AckRecovery);
    timedWait(hw, resetPulseUnits);
    hw->write(RegScsiRate, rate);
    hw->write(RegScsiTimer, 0xA4);
    hw->write(timer, low);
    hw->write(timer + 1u, high);
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdScanPrepared) | AdResetBus);
}

void busReset(Hw* hw, Req* op)
{
    pause(hw);
    uint8_t const current = hw->read(hw->modeTable->currentSlotRegister);
    op->senseAddress = 0;
    if (current < slotCount(hw)) {
        Req* active = hw->slotTable[current];
        if (active && active != listEnd<Req>())
            op->senseAddress = ioView(active->ioBlock).get(IoField::Handle);
    }
    driveBusReset(hw);
    timedWait(hw, resetSettleUnits);
    setUpRegisters(hw);
    endRequestsInChip(hw, CodeBusReset);
    hw->modeTable->resetFifos(hw);
    restartAt(hw, hw->modeTable->idleAddress);
    unpause(hw);
}

TargetQueue* QueueTraits::queueOf(Request* r)
{
    TargetUnit* u = targetOf(r);
    return u ? u->queue : nullptr;
}

bool QueueTraits::targetInChip(Hardware* hw, TargetQueue* q)
{
    for (uint32_t s = 0; s < slotCount(hw); ++s) {
        Req* r = hw->slotTable[s];
        if (r && r != listEnd<Req>() && queueOf(r) == q)
            return true;
    }
    return false;
}

void QueueTraits::resetTargetSetting(Request* r)
{
    if (TargetUnit* u = targetOf(r))
        resetSetting(u->hardware, u->target);
}

void QueueTraits::prepareRescan(Hardware* hw)
{
    if ((hw->adapterFlags & AdScanField) >> adScanFieldShift == 2)
        hw->adapterFlags |= AdScanPrepared;
}

void QueueTraits::startScan(Hardware* hw, Request* r)
{
    scanStart(adapterOf(hw), r->ioBlock);
}

}
