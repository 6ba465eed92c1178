#include "drivers/scsi/u160/U160Ring.h"

#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Transfers.h"

#include <cassert>

namespace U160 {

namespace {

constexpr uint8_t unitShift = 4; // busy entries per target and unit: target + 16 x unit

ModeRegisters const& variables(Hw* hw)
{
    return hw->modeTable->registerMap;
}

uint32_t ringEntries(Hw* hw)
{
    return uint32_t(hw->requestSlotCount) + 1;
}

uint8_t* ringEntry(Hw* hw, uint32_t index)
{
    return hw->completionRing + index * ringEntryBytes;
}

// The completion ring all 0xFF, read from its start at phase 0.
void emptyRing(Hw* hw)
{
    assert(hw->completionRing);
    for (uint32_t i = 0; i < ringEntries(hw) * ringEntryBytes; ++i)
        hw->completionRing[i] = ringEmpty;
}

void restartRing(Hw* hw, uint8_t addressRegister)
{
    writeBusAddress(hw, addressRegister, hw->completionRing);
    hw->ringRead = 0;
    hw->ringPhase = 0;
}

// The next free block: the set-up follows the slot pool's.
SlotDescriptor const& freeHeadOf(Hw* hw)
{
    assert(hw->freeHead);
    return *hw->freeHead;
}

void writeQueueIn(Hw* hw)
{
    hw->write(variables(hw).queueIn, hw->postedCount);
}

// Modes 4-7: the queue counters, ring and slot-count code the four share.
void resetQueueCounters(Hw* hw)
{
    hw->write(variables(hw).queueIn, 0);
    hw->postedCount = 0;
    hw->write(variables(hw).queueOut, 0);
    hw->write(regQueueThird, 0);
}

void writeSlotCountCode(Hw* hw)
{
    uint8_t const reg = variables(hw).slotCount;
    hw->write(reg, uint8_t((hw->read(reg) & slotCountCodeKeep) | slotCountCode(ringEntries(hw))));
}

void setCurrentBlocksNone(Hw* hw)
{
    hw->write(variables(hw).activeSlot, slotLast);
    hw->write(variables(hw).selectingSlot, slotLast);
}

TargetSettings const& settingsOf(Req* r)
{
    return *targetOf(r)->settings;
}

}

void resetSequencerQueues0(Hw* hw)
{
    ModeRegisters const& v = variables(hw);
    uint16_t mask = 0;
    for (uint32_t t = 0; t < targetsMax; ++t)
        if (!(hw->targetSettings[t].flags & SetTagged))
            mask |= uint16_t(1u << t);
    hw->write(v.targetMask, uint8_t(mask));
    hw->write(uint8_t(v.targetMask + 1), uint8_t(mask >> 8));
    writeBusAddress(hw, v.nextFreeAddress, freeHeadOf(hw).hostAddress);
    hw->write(v.nextSlot, freeHeadOf(hw).index);
    hw->write(v.queueIn, 0);
    hw->postedCount = 0;
    hw->write(v.queueOut, 0);
    restartRing(hw, v.ringAddress);
    hw->write(v.finishedHead, slotLast);
    hw->write(v.startZero, 0);
    hw->write(v.startIdle, slotLast);
    hw->write(v.selectionHead, slotLast);
    emptyRing(hw);
    setCurrentBlocksNone(hw);
    hw->write(v.slotCount, uint8_t(ringEntries(hw)));
    resetActiveTable(hw);
}

void resetSequencerQueues3(Hw* hw)
{
    ModeRegisters const& v = variables(hw);
    hw->write(v.nextSlot, freeHeadOf(hw).index);
    hw->write(v.queueIn, 0);
    hw->postedCount = 0;
    hw->write(v.queueOut, 0);
    restartRing(hw, v.ringAddress);
    hw->write(v.startZero, 0);
    hw->write(v.startIdle, slotLast);
    writeBusAddress(hw, regBlockAreaMode3, hw->commandBlocks);
    emptyRing(hw);
    setCurrentBlocksNone(hw);
    hw->write(v.slotCount, uint8_t(ringEntries(hw)));
    resetActiveTable(hw);
}

void resetSequencerQueues46(Hw* hw)
{
    ModeRegisters const& v = variables(hw);
    writeBusAddress(hw, v.nextFreeAddress, freeHeadOf(hw).hostAddress);
    hw->write(v.nextSlot, freeHeadOf(hw).index);
    resetQueueCounters(hw);
    restartRing(hw, v.ringAddress);
    writeBusAddress(hw, uint8_t(v.ringAddress + ringAddressCopyOffset), hw->completionRing);
    hw->write(v.finishedHead, slotLast);
    hw->write(v.startIdle, 0);
    hw->write(v.selectionHead, slotLast);
    emptyRing(hw);
    setCurrentBlocksNone(hw);
    writeSlotCountCode(hw);
    hw->write(v.hostRequest, 0);
    hw->modeTable->setModeHookA(hw, hw->modeHookA);
    if (hw->modeIndex == Mode4)
        hw->write(regEnableMirror4, uint8_t(hw->adapterFlags2 & Ad2EnableMirror));
    resetActiveTable(hw);
}

void resetSequencerQueues57(Hw* hw)
{
    ModeRegisters const& v = variables(hw);
    hw->write(v.nextSlot, freeHeadOf(hw).index);
    resetQueueCounters(hw);
    restartRing(hw, v.ringAddress);
    writeBusAddress(hw, uint8_t(v.ringAddress + ringAddressCopyOffset), hw->completionRing);
    hw->write(v.startIdle, 0);
    writeBusAddress(hw, regBlockAreaOdd, hw->commandBlocks);
    emptyRing(hw);
    setCurrentBlocksNone(hw);
    writeSlotCountCode(hw);
    hw->write(v.hostRequest, 0);
    hw->modeTable->setModeHookA(hw, hw->modeHookA);
    if (hw->modeIndex == Mode7) {
        hw->modeTable->setModeHookB(hw, hw->modeHookB);
        hw->write(regMarkedBlocks7, 0);
    }
    resetActiveTable(hw);
}

void resetActiveTable(Hw* hw)
{
    for (uint32_t i = 0; i < hw->requestSlotCount; ++i)
        hw->slotTable[i] = ChipLayer::listEnd<RequestBlock>();
    hw->markedBlockCount = 0;
    resetTargetTransfers(hw);
    if (hw->modeTable->mapRequestArea)
        hw->modeTable->mapRequestArea(hw);
}

void postRequest(Hw* hw, Req* r)
{
    AdapterBlock* a = adapterOf(hw);
    if (a->buildCommandBlock)
        a->buildCommandBlock(r, a);
    if (hw->modeTable->preparePost)
        hw->modeTable->preparePost(hw, r);
    ++hw->postedCount;
    writeQueueIn(hw);
}

void preparePost3(Hw* hw, Req* r)
{
    TargetSettings const& s = settingsOf(r);
    setRequestTransfer3(hw, r, s.current);
    if (s.flags & SetFast20InForce)
        setRequestFast20Mode3(hw, r, true);
}

void preparePost45(Hw* hw, Req* r)
{
    setRequestTransfer45(hw, r, settingsOf(r).current);
}

void preparePost67(Hw* hw, Req* r)
{
    setRequestTransfer67(hw, r, settingsOf(r).current);
}

uint8_t nextCompletion(Hw* hw)
{
    uint8_t const* e = ringEntry(hw, hw->ringRead);
    if (e[ringPhaseOffset] != hw->ringPhase)
        return ChipLayer::noSlot;
    uint8_t const slot = e[ringSlotOffset];
    if (uint32_t(hw->ringRead) + 1 == ringEntries(hw)) {
        hw->ringRead = 0;
        ++hw->ringPhase;
    } else {
        ++hw->ringRead;
    }
    return slot;
}

uint8_t countCompletions(Hw* hw)
{
    uint32_t at = hw->ringRead;
    uint8_t phase = hw->ringPhase;
    uint8_t n = 0;
    // A lap changes the phase, so the walk ends within one ring.
    for (uint32_t seen = 0; seen < ringEntries(hw) && ringEntry(hw, at)[ringPhaseOffset] == phase; ++seen) {
        ++n;
        if (++at == ringEntries(hw)) {
            at = 0;
            ++phase;
        }
    }
    return n;
}

void releaseBusySlot(Hw* hw, uint8_t entry)
{
    hw->write(RegSlotSelect, entry);
    hw->write(variables(hw).busyTarget, slotLast);
}

void releaseBusyRegister(Hw* hw, uint8_t entry)
{
    hw->write(uint8_t(variables(hw).busyTarget + entry), slotLast);
}

void clearTargetRowSlots(Hw* hw, Req* r)
{
    uint8_t const saved = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, r->head.slot);
    TargetUnit const* u = targetOf(r);
    uint8_t entry = u->target;
    if (hw->adapterFlags & AdSlots255)
        entry = uint8_t(entry + (u->unit << unitShift));
    releaseBusySlot(hw, entry);
    hw->write(RegSlotSelect, saved);
}

void clearTargetRowRegisters(Hw* hw, Req* r)
{
    releaseBusyRegister(hw, uint8_t(targetOf(r)->target % targetsMax));
}

void clearAllTargetRowsSlots(Hw* hw)
{
    for (uint32_t n = 0; n <= hw->busyTableBound; ++n)
        releaseBusySlot(hw, uint8_t(n));
}

void clearAllTargetRowsRegisters(Hw* hw)
{
    for (uint32_t n = 0; n < targetsMax; ++n)
        releaseBusyRegister(hw, uint8_t(n));
}

}
