#include "drivers/common/DriverLog.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"

#include <cstring>

namespace U320 {

namespace {

constexpr uint8_t emptyByte = 0xFF;
constexpr uint8_t allModes[] = { ModeChannel0, ModeChannel1, ModeChannel2, ModeConfig, ModeEnables };
constexpr uint8_t doneControlRecordA = 0x10;
constexpr uint8_t setupAB = 0x94;
constexpr uint8_t statusFlagResponse = 0x01; // status IU byte 2
constexpr uint8_t statusFlagSense = 0x02;
constexpr uint32_t statusIuStatus = 3;
constexpr uint32_t statusIuSenseLength = 7; // low byte of a big-endian u32
constexpr uint32_t statusIuResponseLength = 11;
constexpr uint32_t statusIuData = 12;
constexpr uint32_t statusIuFailureCode = 15;
constexpr uint32_t statusPhasePasses = 400000;
constexpr uint8_t busPhaseMask = 0xE0;
constexpr uint8_t busPhaseMessageOut = 0xA0;

struct FixedRegister {
    uint32_t reg;
    uint8_t value;
};
// Mode 0x44 at set-up; register 0x30 takes the record's value.
constexpr FixedRegister enablesSetup[] = {
    { RegSetup22, 0x30 }, { RegSetup29, 0x00 }, { RegSetup25, 0x17 }, { RegSetup26, 0x23 }, { RegSetup27, 0x24 },
    { RegSetup28, 0x08 }, { RegSetup2B, 0x26 }, { RegSetup2C, 0x04 }, { RegSetup32, 0xFF },
};

bool recordA(HwContext const& hw)
{
    return hw.modeIndex == ModeEarly;
}

void writeRegister32(Chip const& chip, uint32_t reg, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i, value >>= 8)
        write8(chip, reg + i, static_cast<uint8_t>(value));
}

// k with 4 << k entries.
uint8_t completionSizeShift(uint32_t entries)
{
    uint8_t k = 0;
    while ((completionEntriesMin << k) < entries && k < completionSizeShiftMax)
        ++k;
    return k;
}

uint8_t const* entryAt(HwContext const& hw, uint32_t position)
{
    return hw.completionQueue + position * completionEntryBytes;
}

uint16_t entryIndex(uint8_t const* entry)
{
    return static_cast<uint16_t>(entry[completionIndex] | entry[completionIndex + 1] << 8);
}

bool queueUsable(HwContext const& hw)
{
    return hw.completionQueue && hw.completionEntries >= completionEntriesMin;
}

// Walks the new entries from the current position (on copies) until visit
// answers true; the number of entries walked.
template <typename Visit> uint32_t walkNew(HwContext const& hw, Visit visit)
{
    if (!queueUsable(hw))
        return 0;
    uint32_t position = hw.completionPosition % hw.completionEntries;
    uint8_t pass = hw.completionPass;
    uint32_t count = 0;
    while (count < hw.completionEntries) {
        uint8_t const* entry = entryAt(hw, position);
        if (entry[completionPassByte] != pass || visit(entryIndex(entry)))
            break;
        ++count;
        if (++position == hw.completionEntries) {
            position = 0;
            ++pass;
        }
    }
    return count;
}

bool belongsTo(IoRequest const* r, HwContext const& hw)
{
    TargetHwRecord const* t = targetOf(r);
    return t ? t->hw == &hw : true;
}

void resetLookupState(IoRequest* r)
{
    r->state = StateNotStarted;
    r->recoveryState = RecoveryCompleted;
}

}

void writeDeliveredCount(Chip const& chip)
{
    RegisterAccess const& a = *chip.access;
    uint16_t const count = chip.hw->delivered;
    if (a.Write16) {
        a.Write16(a.handle1, RegDeliveredCount, count);
        return;
    }
    write8(chip, RegDeliveredCount, static_cast<uint8_t>(count));
    write8(chip, RegDeliveredCount + 1, static_cast<uint8_t>(count >> 8));
}

void initSequencerQueues(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    ModeRecord const& record = *hw.modeRecord;
    setMode(chip, ModeConfig);
    if (hw.freeHead)
        writeBusAddress(chip, RegNextBlock, hw.freeHead->block);
    hw.delivered = 0;
    writeDeliveredCount(chip);

    writeBusAddress(chip, RegCompletionQueue, hw.completionQueue);
    writeRegister32(chip, RegCompletionQueue2, busAddress(chip, hw.completionQueue));
    if (recordA(hw)) {
        setMode(chip, ModeEnables);
        write8(chip, RegChannelClearAD, read8(chip, RegChannelClearAD) & ~channelAD7);
        setMode(chip, ModeConfig);
    }
    uint8_t halt = read8(chip, RegHalt);
    if (isLateRevision(hw.deviceId, hw.revision))
        halt |= HaltLateChip;
    else
        halt &= ~HaltLateChip;
    write8(chip, RegHalt, halt);
    write8(chip, RegHalt, read8(chip, RegHalt) & ~haltEarlyQueue);
    for (uint32_t i = 0; i < 2; ++i) {
        write8(chip, RegRefresh154 + i, hw.refresh[0]);
        write8(chip, RegRefresh156 + i, hw.refresh[1]);
    }
    write8(chip, RegDoneHeadLow, emptyByte);
    write8(chip, RegDoneHeadHigh, emptyByte);
    if (recordA(hw))
        write8(chip, RegDoneControl, doneControlRecordA);

    hw.completionPosition = 0;
    write8(chip, RegCompletionPass, 0);
    hw.completionPass = 0;
    write8(chip, RegWaitingHeadLow, emptyByte);
    write8(chip, RegWaitingHeadHigh, emptyByte);
    for (uint32_t i = 0; i < 2 * targetsMax; ++i)
        write8(chip, RegTargetTails + i, emptyByte);
    if (queueUsable(hw))
        memset(hw.completionQueue, emptyByte, hw.completionEntries * completionEntryBytes);

    uint8_t const m0 = readModePointer(chip);
    for (uint8_t mode : allModes) {
        setMode(chip, mode);
        write8(chip, RegIndexHigh, emptyByte);
        write8(chip, RegIndex2Low, emptyByte);
        write8(chip, RegIndex2High, emptyByte);
    }
    for (uint8_t mode : dataChannelModes) {
        setMode(chip, mode);
        write8(chip, RegModeScratchFE, 0);
    }
    setMode(chip, ModeChannel2);
    write8(chip, RegCounterLow, 0);
    write8(chip, RegCounterHigh, 0);
    write8(chip, RegCompletionHeadLow, 0);
    write8(chip, RegCompletionHeadHigh, 0);
    write8(chip, RegCompletionSize,
           (read8(chip, RegCompletionSize) & ~completionSizeMask) | completionSizeShift(hw.completionEntries));
    setMode(chip, ModeEnables);
    for (FixedRegister const& f : enablesSetup)
        write8(chip, f.reg, f.value);
    write8(chip, RegSetup30, record.queueSetupRegister30);
    hw.statusOwner[0] = descriptorFree;
    hw.statusOwner[1] = descriptorFree;
    write8(chip, RegSetupAB, setupAB);
    write8(chip, RegFaultAddressLow, static_cast<uint8_t>(record.queueSetupAddress >> 2));
    write8(chip, RegFaultAddressHigh, static_cast<uint8_t>(record.queueSetupAddress >> 10));
    setMode(chip, m0);
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i)
        hw.requestByIndex[i] = nullptr;
    refreshTransferSettings(chip);
}

void refreshTransferSettings(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    for (uint32_t t = 0; t < hw.targetCount && t < targetsMax; ++t) {
        TransferSettings& s = hw.targets[t].set[SetChip];
        uint8_t out[4];
        readChipTransferSettings(chip, static_cast<uint8_t>(t), out);
        s = { out[0], out[1], out[2], out[3] };
        hw.targets[t].flags &= ~TargetFlagSettingsChange;
    }
    renegotiateAll(chip);
    if (hw.modeRecord->routines.setupControlBlockArea)
        hw.modeRecord->routines.setupControlBlockArea(chip);
}

void readChipTransferSettings(Chip const& chip, uint8_t target, uint8_t out[4])
{
    bool const early = isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
    PausedMode paused(chip, ModeConfig);
    write8(chip, RegTransferIndex, target);
    out[0] = read8(chip, RegTransferPeriod);
    out[2] = read8(chip, RegTransferOptions);
    if (early && out[0] == PeriodEarlyFastest) {
        out[0] = PeriodFastest;
        out[2] &= ~OptionEarlyFast;
    }
    out[1] = read8(chip, RegTransferOffset);
    if (early && out[0] <= PeriodFastest)
        out[1] = static_cast<uint8_t>(out[1] >> 1);
    out[3] = read8(chip, RegTransferFlags);
}

bool takeCompletion(HwContext& hw, uint16_t* index)
{
    if (!queueUsable(hw))
        return false;
    uint32_t const position = hw.completionPosition % hw.completionEntries;
    uint8_t const* entry = entryAt(hw, position);
    if (entry[completionPassByte] != hw.completionPass)
        return false;
    *index = entryIndex(entry);
    if (position + 1 == hw.completionEntries) {
        hw.completionPosition = 0;
        ++hw.completionPass;
    } else {
        hw.completionPosition = static_cast<uint16_t>(position + 1);
    }
    return true;
}

uint32_t countCompletions(HwContext const& hw)
{
    return walkNew(hw, [](uint16_t) { return false; });
}

IoRequest* requestAt(HwContext const& hw, uint16_t index)
{
    if (index >= hw.controlBlocks || !hw.requestByIndex) {
        DriverLog::hex("u320: control-block index out of range from the chip ", index);
        return nullptr;
    }
    IoRequest* r = hw.requestByIndex[index];
    if (!r)
        DriverLog::hex("u320: the chip names a control block without a request ", index);
    return r;
}

uint8_t findInCompletionQueue(Chip const& chip, IoRequest* r)
{
    bool found = false;
    walkNew(*chip.hw, [&](uint16_t index) { return found = index == r->index; });
    if (!found)
        return 0;
    resetLookupState(r);
    return 1;
}

uint8_t findInChipDoneList(Chip const& chip, IoRequest* r)
{
    HwContext const& hw = *chip.hw;
    InMode in(chip, ModeConfig);
    uint8_t const low = read8(chip, RegPageLow);
    uint8_t const high = read8(chip, RegPageHigh);
    uint16_t index = static_cast<uint16_t>(read8(chip, RegDoneHeadHigh) << 8 | read8(chip, RegDoneHeadLow));
    uint8_t const link = hw.modeRecord->routines.queueLinkOffset();
    uint8_t found = 0;
    // The chip's list: every index checked, a loop cut after as many steps as
    // there are blocks.
    for (uint32_t steps = 0; (index >> 8) != LinkNoneHigh; ++steps) {
        if (index >= hw.controlBlocks || steps >= hw.controlBlocks) {
            DriverLog::hex("u320: the chip's done list names a foreign block ", index);
            break;
        }
        write8(chip, RegPageLow, static_cast<uint8_t>(index));
        write8(chip, RegPageHigh, static_cast<uint8_t>(index >> 8));
        if (index == r->index) {
            resetLookupState(r);
            found = 1;
            break;
        }
        index = static_cast<uint16_t>(read8(chip, RegPageBytes + link + 1) << 8 | read8(chip, RegPageBytes + link));
    }
    write8(chip, RegPageLow, low);
    write8(chip, RegPageHigh, high);
    return found;
}

uint8_t removeFromHostChain(Chip const& chip, IoRequest* r, uint8_t reason)
{
    HwContext& hw = *chip.hw;
    ModeRoutines const& routines = hw.modeRecord->routines;
    uint32_t const next = readRegister32(chip, hw.modeRecord->nextControlBlockRegister);
    IoRequest* first = nullptr;
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks && !first; ++i) {
        IoRequest* x = hw.requestByIndex[i];
        if (x && x->descriptor && x->descriptor->busAddress == next)
            first = x;
    }
    if (!first)
        return 0;
    IoRequest* before = nullptr;
    IoRequest* at = first;
    for (uint32_t steps = 0; at != r; ++steps) {
        Descriptor const* d = at->descriptor ? at->descriptor->next : nullptr;
        if (!d || !hasIndex(d->index) || d->index >= hw.controlBlocks || !hw.requestByIndex[d->index]
            || steps >= hw.controlBlocks)
            return 0;
        before = at;
        at = hw.requestByIndex[d->index];
    }
    r->state = StateTerminated;
    r->reason = reason;
    r->recoveryState = RecoveryWithdrawn;
    if (r == first || before == first) {
        routines.markFetched(chip, r);
        return 1;
    }
    --hw.delivered;
    writeDeliveredCount(chip);
    Descriptor* after = r->descriptor->next;
    routines.setNextPointer(chip, before, after ? after->busAddress : 0);
    before->descriptor->next = after;
    retireRequest(chip, r);
    return 1;
}

void finishAllRequests(Chip const& chip, uint8_t reason)
{
    HwContext& hw = *chip.hw;
    ModeRoutines const& routines = hw.modeRecord->routines;
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i) {
        IoRequest* r = hw.requestByIndex[i];
        if (!r || !belongsTo(r, hw))
            continue;
        r->state = StateTerminated;
        if (r->reason != ReasonKeptByFinishAll)
            r->reason = reason;
        hw.requestByIndex[i] = nullptr;
        if (routines.returnDescriptor)
            routines.returnDescriptor(chip, r);
        if (r->function == FunctionCommand)
            queueFinished(chip, r);
        else
            finishSpecial(chip, r);
    }
}

void deferAbortToWatch(Chip const& chip, IoRequest* r, uint8_t reason)
{
    if (findInCompletionQueue(chip, r))
        return;
    if (r->reason == 0) {
        r->state = StateTerminated;
        r->reason = reason;
    }
    r->recoveryState = RecoveryWatched;
    chip.hw->stateFlags |= stateAbortWatched;
    chip.hw->modeRecord->routines.setBreakpoint(chip, WatchAddress1);
}

void settleState(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* t = targetOf(r);
    if (r->scsiStatus == ScsiCheckCondition && t && t->target < targetsMax
        && (chip.hw->targets[t->target].set[SetChip].options & OptionUnits))
        takeStatusIu(chip, r);
    uint8_t const s = r->scsiStatus;
    bool const good = s == ScsiGood || s == ScsiConditionMet || s == ScsiIntermediate || s == ScsiIntermediateMet;
    bool const resetReason = r->reason == ReasonAborted || r->reason == ReasonTargetReset
        || r->reason == ReasonLunReset;
    if (r->reason == 0 && good) {
        r->state = StateDone;
    } else if (r->state == StateTerminated) {
        if (resetReason && !good) {
            r->reason = 0;
            r->state = StateAdapterDone;
        } else if (!resetReason) {
            r->state = StateAdapterDone;
        }
    } else {
        r->state = resetReason && good ? StateDone : StateAdapterDone;
    }
}

void takeStatusIu(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint32_t k = 0;
    while (k < 2 && hw.statusOwner[k] != r->index)
        ++k;
    if (k == 2 || !hw.scratchArea)
        return;
    hw.statusOwner[k] = descriptorFree;
    uint8_t const* buffer = hw.scratchArea + k * statusBufferBytes;
    r->scsiStatus = buffer[statusIuStatus];
    r->messageState = 0;
    if (r->scsiStatus != ScsiCheckCondition)
        return;
    uint32_t at = statusIuData;
    if (buffer[2] & statusFlagResponse) {
        r->flags |= RequestOutcomeStatus;
        r->outcome = buffer[statusIuFailureCode];
        r->senseReceived = 0;
        at += buffer[statusIuResponseLength];
    }
    if (buffer[2] & statusFlagSense) {
        r->flags &= ~RequestOutcomeStatus;
        uint32_t m = buffer[statusIuSenseLength];
        // The lengths come from the target: sense data past the buffer was
        // never received.
        uint32_t const held = at < statusBufferBytes ? statusBufferBytes - at : 0;
        if (m > held) {
            DriverLog::hex("u320: status unit's sense data longer than its buffer ", m);
            m = held;
        }
        if (r->senseLength < m) {
            r->senseReceived = 0;
            m = r->senseLength;
        } else {
            r->senseReceived = static_cast<uint8_t>(r->senseLength - m);
        }
        if ((r->flags & RequestAutoSense) && r->senseAddress && m)
            memcpy(reinterpret_cast<void*>(uintptr_t(r->senseAddress)), buffer + at, m);
        r->messageState = 0;
    }
}

uint8_t drainStatusPhase(Chip const& chip)
{
    uint8_t const m0 = readModePointer(chip);
    setMode(chip, ModeEnables);
    uint8_t const saved5D = read8(chip, RegFlushStatus);
    write8(chip, RegFlushStatus, saved5D & ~flushStatusDrainOff);
    setMode(chip, ModeConfig);
    uint8_t const saved3D = read8(chip, RegOptions3D);
    write8(chip, RegOptions3D, saved3D & ~options3DDrainOff);
    uint32_t bus = busAddress(chip, chip.hw->scratchArea);
    selectCurrentChannelMode(chip);
    if (read8(chip, RegCurrentChannel) & currentChannelOne)
        addBusOffset(chip, &bus, statusBufferBytes);
    uint8_t ended = 1;
    for (PollLimit passes(statusPhasePasses); !(read8(chip, RegStatusPhase51) & statusPhaseIn);) {
        if ((read8(chip, RegStatusPhase51) & statusPhaseStop) || (read8(chip, RegStatusPhase52) & statusPhaseStop)
            || (read8(chip, RegBusSignals) & busPhaseMask) == busPhaseMessageOut)
            break;
        if (!passes.another()) {
            ended = 0;
            break;
        }
        if (read8(chip, RegChannelStatus) & channelDataReady) {
            writeRegister32(chip, RegChannelAddress, bus);
            write8(chip, RegChannelLength, static_cast<uint8_t>(statusBufferBytes));
            write8(chip, RegChannelLength + 1, static_cast<uint8_t>(statusBufferBytes >> 8));
            write8(chip, RegChannelLength + 2, 0);
            write8(chip, RegChannelControl, channelStartStatus);
        }
    }
    setMode(chip, ModeEnables);
    write8(chip, RegFlushStatus, saved5D);
    setMode(chip, ModeConfig);
    write8(chip, RegOptions3D, saved3D);
    setMode(chip, m0);
    return ended;
}

}
