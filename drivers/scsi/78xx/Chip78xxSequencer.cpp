#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxModes.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/chiplayer/AdapterEntries.h"

namespace Chip78xx {

bool paused(Hw* hw)
{
    return hw->read(RegHostControl) & HostPause;
}

namespace {

void waitPaused(Hw* hw)
{
    for (PollLimit limit(pollMax); !paused(hw) && limit.another();) {}
}

}

void pause(Hw* hw)
{
    writeControl(hw, uint8_t(hw->read(RegHostControl) | HostPause));
    waitPaused(hw);
}

void unpause(Hw* hw)
{
    writeControl(hw, uint8_t(hw->read(RegHostControl) & ~HostPause));
}

bool pauseIfRunning(Hw* hw)
{
    if (paused(hw))
        return false;
    pause(hw);
    return true;
}

void writeControl(Hw* hw, uint8_t value)
{
    if ((hw->chipFlags & ChGuardedPause) && !(value & HostPause)) {
        if (!paused(hw)) {
            hw->write(RegHostControl, uint8_t(hw->read(RegHostControl) | HostPause));
            waitPaused(hw);
        }
        if (hw->read(RegInterruptStatus) & InterruptCauses)
            value |= HostPause; // a cause is pending: the sequencer stays
    }
    hw->write(RegHostControl, value);
}

uint8_t readStatus(Hw* hw)
{
    if (!(hw->chipFlags & ChPausedStatus))
        return hw->read(RegInterruptStatus);
    uint8_t const control = hw->read(RegHostControl);
    if (!(control & HostPause)) {
        hw->write(RegHostControl, uint8_t(control | HostPause));
        waitPaused(hw);
    }
    uint8_t const status = hw->read(RegInterruptStatus);
    if (status == InterruptGone || !(status & InterruptCauses))
        hw->write(RegHostControl, control);
    return status;
}

void restartAt(Hw* hw, uint32_t entry)
{
    hw->write(RegSequencerAddressLow, uint8_t(entry >> 2));
    hw->write(RegSequencerAddressHigh, uint8_t(entry >> 10));
}

bool timedWait(Hw* hw, uint32_t units)
{
    if (units == 0)
        return true;
    uint8_t const timer = hw->modeTable->timerRegister;
    uint8_t const low = hw->read(timer);
    uint8_t const high = hw->read(timer + 1u);
    bool answered = true;
    for (uint32_t u = 0; u < units && answered; ++u) {
        hw->write(timer, uint8_t(timerUnitCount));
        hw->write(timer + 1u, uint8_t(timerUnitCount >> 8));
        restartAt(hw, hw->modeTable->delayAddress);
        unpause(hw);
        answered = false;
        for (PollLimit limit(pollMax); !answered && limit.another();)
            answered = paused(hw) && (hw->read(RegInterruptStatus) & (InterruptSequencer | InterruptScsi));
        hw->write(RegInterruptAck, AckRecovery);
    }
    hw->write(timer, low);
    hw->write(timer + 1u, high);
    return answered;
}

void setUpRegisters(Hw* hw)
{
    hw->write(RegScsiSequence, 0);
    hw->write(RegScsiInterruptEnable, 0xFF);
    hw->write(RegScsiInterrupt, 0xFF);
    hw->write(RegScsiTransferControl, 0x12);
    hw->write(RegTransferSetting, 0);
    hw->write(RegSequencerState, 1);
    hw->write(RegScsiTimer, 0xA4);
    hw->write(RegSlotSelect, 0);
    if (hw->modeIndex == Mode0)
        for (uint32_t r = RegExternalE4; r < RegExternalE4 + 4u; ++r)
            hw->write(r, 0);
    if (hw->modeTable->clearBusyTable)
        hw->modeTable->clearBusyTable(hw);
}

void buildRequirements(MemoryRequirement* t, uint8_t mode, uint32_t n)
{
    uint32_t const b = mode == Mode0 ? commandBlockBytesMode0 : commandBlockBytesMode3;
    uint16_t const fifo = uint16_t(queueEntryBytes * n + queueEntryBytes);
    auto set = [](MemoryRequirement& r, uint8_t kind, uint8_t align, uint32_t size) {
        r = {};
        r.kind = kind;
        r.alignMask = align;
        r.size = uint16_t(size);
        r.minimumSize = uint16_t(size);
    };
    set(t[CatQueueIn], ChipLayer::MemoryDma, 0xFF, mode == Mode0 ? fifo : n + 1);
    set(t[CatQueueOut], ChipLayer::MemoryDma, 0xFF, fifo);
    set(t[CatCommandBlocks], ChipLayer::MemoryDma, uint8_t(b - 1), n * b);
    t[CatCommandBlocks].isCommandBlocks = 1;
    t[CatCommandBlocks].elementSize = uint8_t(b);
    t[CatCommandBlocks].minimumSize = uint16_t(4 * b);
    set(t[CatSlotTable], ChipLayer::MemoryHeap, 3, n * sizeof(void*));
    set(t[CatFreeSlots], ChipLayer::MemoryHeap, 3, n);
    set(t[CatCompletionRing], ChipLayer::MemoryHeap, 3, n * sizeof(void*));
    set(t[CatUnused], ChipLayer::MemoryHeap, 3, 0);
}

void applyFamilyRules(Hw* hw)
{
    uint16_t const id = hw->chipId;
    uint16_t const masked = id & 0xFFF0;
    hw->adapterFlags = uint16_t((hw->adapterFlags | AdTermLow | AdTermHigh) & ~AdSenseTermination);
    hw->chipFlags &= uint16_t(~ChTermMethod);
    if (masked == 0x3860 || masked == 0x7550 || masked == 0x7850 || masked == 0x7860)
        hw->chipFlags |= 1u << chTermMethodShift;
    bool const slow = masked == 0x7870 || masked == 0x7550 || id == 0x783B || id == 0x78EC;
    for (TargetSettings& s : hw->targetSettings)
        s.flags = slow ? uint16_t(s.flags & ~SetFast) : uint16_t(s.flags | SetFast);
    if (masked == 0x7890)
        hw->chipFlags |= ChSlotMemory64 | ChHighRegisters;
    else
        hw->chipFlags &= uint16_t(~(ChSlotMemory64 | ChHighRegisters));
    hw->configAddressWidth = (id == 0x783B || id == 0x7873 || id == 0x7876 || id == 0x7883 || id == 0x7886
                              || id == 0x78EC)
        ? 1
        : 0;
    if (masked == 0x7550 || masked == 0x7850 || masked == 0x7870 || id == 0x783B || id == 0x78EC)
        hw->chipFlags |= ChGuardedPause | ChPausedStatus;
}

void attachChip(Hw* hw)
{
    uint8_t const control = hw->read(RegHostControl);
    if (control & HostChipReset)
        hw->adapterFlags |= AdFoundReset;
    if (control & HostStale)
        hw->write(RegHostControl, uint8_t(control & ~(HostStale | HostChipReset)));
    hw->modeTable = modeTables[hw->modeIndex];
    bool const didPause = pauseIfRunning(hw);
    uint32_t const subsystem = pciRead(hw, PciSubsystem);
    hw->chipId = subsystem ? uint16_t(subsystem >> 16)
                           : uint16_t(hw->read(RegBoardIdHigh) << 8 | hw->read(RegBoardIdLow));
    hw->revision = uint8_t(pciRead(hw, PciRevision));
    if (hw->adapterFlags & AdFoundReset) {
        hw->chipFlags |= ChDefaults;
        hw->adapterFlags |= AdResetBus;
    }
    if (hw->modeTable->probeSlots)
        hw->modeTable->probeSlots(hw);
    hw->targetCount = (hw->read(RegChipConfig) & 0x02) ? 16 : 8;
    applyFamilyRules(hw);
    hw->adapterFlags &= uint16_t(~AdScanField);
    for (TargetSettings& s : hw->targetSettings) {
        s.wanted = hw->targetCount == 16 ? SettingWanted : SettingSyncWanted;
        s.flags = uint16_t((s.flags & 0xF9FF) | 0x01E2);
    }
    hw->chipFlags &= uint16_t(~ChSettingToChip);
    if (hw->chipFlags & ChDefaults) {
        hw->selectionSetting = 3;
        hw->ownId = 7;
        hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdOptions) | AdParity);
    } else {
        hw->selectionSetting = uint8_t(hw->read(RegSelectionSetting) >> 6);
        hw->ownId = hw->read(RegOwnId) & 0x0F;
        uint8_t const control2 = hw->read(RegScsiControl);
        hw->adapterFlags = uint16_t((hw->adapterFlags & ~(AdParity | AdOptions)) | (control2 & 0x20 ? AdParity : 0)
                                    | ((control2 >> 3) & 3u) << adOptionsShift);
    }
    if (didPause)
        unpause(hw);
    hw->flush();
    hw->queueLimitADefault = 2;
    hw->queueLimitBDefault = 4;
}

namespace {

bool family789x(Hw* hw)
{
    return modeForId(adapterOf(hw)->pciId) == Mode0;
}

uint8_t boardSelect(Hw* hw)
{
    return family789x(hw) && adapterOf(hw)->adapterLocation[3] == 0 ? 0 : 8;
}

void configureBus(Hw* hw)
{
    ModeTable const* m = hw->modeTable;
    hw->write(RegOwnId, hw->ownId);
    hw->write(RegChipConfig, uint8_t(hw->read(RegChipConfig) & ~0xC0));
    hw->write(RegSelectionSetting, uint8_t(hw->selectionSetting << 6));
    hw->write(RegScsiTransferControl, 0x80);
    if (hw->adapterFlags & AdSenseTermination)
        senseTermination(hw);
    hw->write(RegScsiControl,
              uint8_t(0x06 | (hw->adapterFlags & AdTermLow ? 0x01 : 0) | (hw->adapterFlags & AdParity ? 0x20 : 0)
                      | ((hw->adapterFlags & AdOptions) >> adOptionsShift) << 3));
    if (hw->targetCount == 16) {
        uint8_t const e = boardSelect(hw);
        hw->write(RegSerialControl, SerialEnable);
        for (PollLimit limit(pollMax); (hw->read(RegSerialControl) & SerialBusy) && limit.another();) {}
        hw->write(RegSerialControl, SerialEnable | SerialSelect);
        if (hw->adapterFlags & AdTermHigh) {
            hw->write(RegBoardData, e | 0x50);
            hw->write(RegBoardData, e | 0x40);
        } else {
            hw->write(RegBoardData, e | 0x10);
            hw->write(RegBoardData, e);
        }
        hw->write(RegBoardData, 0);
        hw->write(RegSerialControl, 0);
    }
    if (hw->modeIndex == Mode3) {
        for (TargetSettings& s : hw->targetSettings)
            s.flags &= uint16_t(~SetFastInForce);
    } else {
        hw->write(m->fastRegisters[0], 0);
        hw->write(m->fastRegisters[1], 0);
    }
    uint32_t cache = pciRead(hw, PciCacheLine);
    if ((cache & 0x3C) == 0x04 || family789x(hw)) {
        cache &= ~0x3Cu;
        pciWrite(hw, PciCacheLine, cache);
    }
    uint32_t const lineBytes = (cache & 0xFF) * 4;
    uint8_t burst = 0;
    if (!(family789x(hw) && hw->revision > 3) && (hw->chipId & 0xFFF0) != 0x7880)
        burst = lineBytes == 8 ? 31 : lineBytes == 16 ? 63 : lineBytes == 32 ? 127 : 0;
    if (family789x(hw) && hw->revision == 3)
        pciWrite(hw, PciCommand, pciRead(hw, PciCommand) | CommandInvalidate);
    hw->write(m->burstRegister, burst);
}

}

int bringUpChip(Hw* hw)
{
    ModeTable const* m = hw->modeTable;
    hw->write(RegHostControl, HostPause);
    if (m->openWindow)
        m->openWindow(hw);
    if (m->loadProgram(hw) != 0)
        return -1;
    setUpRegisters(hw);
    m->resetFifos(hw);
    configureBus(hw);
    if (hw->adapterFlags & AdResetBus) {
        driveBusReset(hw);
        timedWait(hw, resetSettleUnits);
    }
    hw->write(RegSequencerControl, SequencerRun);
    restartAt(hw, m->idleAddress);
    hw->write(RegAttentionControl, attentionStart);
    hw->write(RegHostControl, HostInterruptEnable);
    hw->adapterFlags &= uint16_t(~AdFoundReset);
    hw->flush();
    for (TargetQueue& q : hw->targetQueues)
        q.reset(hw->queueLimitADefault, hw->queueLimitBDefault);
    hw->ringWrite = hw->ringRead = 0;
    hw->adapterWait.reset();
    m->initSlots(hw);
    return 0;
}

}
