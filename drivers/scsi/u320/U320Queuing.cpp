#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Scan.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"

#include <cstddef>

namespace U320 {

namespace {

constexpr uint16_t requestFlagStart = 0x0001; // cleared when a command starts
constexpr uint16_t settingsTagged = 0x0001; // TargetSettings flags: tagged queuing on
constexpr uint32_t optionAutoSense = OptionAutoSense;
constexpr uint32_t optionCopied = OptionToChip;
constexpr uint32_t tagKinds = 4;
constexpr uint8_t tagMessage[tagKinds] = { TagSimple, TagOrdered, TagHeadOfQueue, 0 };
constexpr uint8_t tagAttribute[tagKinds] = { AttributeSimple, AttributeOrdered, AttributeHeadOfQueue, 0 };
constexpr uint32_t plainOption = 1;
constexpr uint8_t statusMask = 0xDF; // all but the chip timer
// A status register that keeps showing completions the queue does not hold
// is counted again this many times before the entry looks further.
constexpr uint32_t completionRecounts = 3;

template <typename T> T* at(uint32_t address)
{
    return reinterpret_cast<T*>(address);
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (uint32_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(uint8_t const* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

IoBlockView viewOf(IoBlock* b)
{
    return IoBlockView(b, u320Layout.ioBlock);
}

IoBlockView viewOf(IoRequest const* r)
{
    return viewOf(r->ioBlock);
}

bool isGood(uint8_t status)
{
    return status == ScsiGood || status == ScsiConditionMet || status == ScsiIntermediate
        || status == ScsiIntermediateMet;
}

void callCompletion(IoBlockView& b)
{
    IoCompletion const done = reinterpret_cast<IoCompletion>(b.get(IoField::Completion));
    if (done)
        done(b.block());
}

void answer(IoBlockView& b, uint32_t status)
{
    b.set(IoField::Status, status);
    callCompletion(b);
}

uint32_t blockKind(ChipHandle handle)
{
    return handle ? *at<uint32_t>(handle) : ~0u;
}

bool isTarget(ChipHandle handle)
{
    return blockKind(handle) == static_cast<uint32_t>(BlockKind::Target);
}

bool isAdapter(ChipHandle handle)
{
    return blockKind(handle) == static_cast<uint32_t>(BlockKind::Adapter);
}

// The adapter of a target or adapter handle; null for another kind.
AdapterControlBlock* adapterOfHandle(ChipHandle handle)
{
    if (isTarget(handle))
        return at<TargetControlBlock>(handle)->adapter;
    if (isAdapter(handle))
        return at<AdapterControlBlock>(handle);
    return nullptr;
}

void startSpecial(Chip const& chip, IoRequest* r, uint8_t function, void* subject)
{
    r->function = function;
    r->subject = subject;
    r->state = StateNotStarted;
    r->reason = 0;
    r->scsiStatus = 0;
    r->recoveryState = RecoveryNone;
    r->messageState = 0;
    r->answerFlag = 0;
    r->outcome = 0;
    r->index = indexNone;
    r->descriptor = nullptr;
    r->next = nullptr;
    startSpecialFunction(chip, r);
}

void queueCommand(IoBlockView& b, TargetControlBlock* t, IoRequest* r)
{
    AdapterControlBlock* a = t->adapter;
    Chip const chip = chipOf(a);
    HwContext& hw = a->hw;
    TargetQueue& q = hw.targetQueues[t->hw.target];

    r->flags &= ~requestFlagStart;
    r->subject = &t->hw;
    r->function = FunctionCommand;
    r->recoveryState = RecoveryNone;
    r->messageState = 0;

    uint32_t const options = b.get(IoField::Options);
    uint32_t const tagType = b.get(IoField::TagType);
    bool tagged = (t->flags & targetBlockTagged) && tagType < TagUntagged;
    r->flags &= ~(RequestTagged | RequestPlainByOption | RequestAutoSense | RequestCopiedOption | RequestOutcomeStatus);
    if (uint8_t const* o = at<uint8_t>(b.get(IoField::TargetOptions))) {
        tagged = tagged && get32(o + OptionUntagged) == 0;
        if (get32(o + OptionPlain) == plainOption)
            r->flags |= RequestPlainByOption;
    }
    if (tagged)
        r->flags |= RequestTagged;
    if (options & optionAutoSense)
        r->flags |= RequestAutoSense;
    if (options & optionCopied)
        r->flags |= RequestCopiedOption;

    r->priority = b.get(IoField::Priority);
    r->senseAddress = b.get(IoField::SenseBuffer);
    uint32_t const senseLength = b.get(IoField::SenseLength);
    r->senseLength = static_cast<uint8_t>(senseLength > senseLengthMax ? senseLengthMax : senseLength);
    r->senseReceived = 0;
    r->residual = 0;
    r->state = StateNotStarted;
    r->reason = 0;
    r->scsiStatus = 0;
    r->outcome = 0;
    r->index = indexNone;
    r->descriptor = nullptr;
    r->next = nullptr;

    uint32_t const limit = applyCommandGates(chip, r, tagged ? q.taggedLimit : q.untaggedLimit, true);

    ++q.outstanding;
    if (q.outstanding <= limit) {
        uint16_t const index = allocateIndex(chip, r);
        if (!hasIndex(index)) {
            hw.waitingForIndex.append(r);
            return;
        }
        r->index = index;
        startRequest(chip, r);
    } else if (q.freeze != 0 && r->priority > priorityAboveFreeze) {
        ++q.priorityRunning;
        freezeTarget(q, FreezePriority);
        dispatch(chip, r);
    } else {
        q.waiting.append(r);
        ++q.waitingCount;
    }
}

// Commands the layer cannot carry: no command, or one longer than the
// chip area holds.
bool commandAcceptable(IoBlockView& b)
{
    uint32_t const length = b.get(IoField::CommandLength);
    return b.get(IoField::CommandAddress) != 0 && length != 0 && length <= commandLengthMax;
}

bool otherBlockValid(IoBlock* other)
{
    if (!other)
        return false;
    IoBlockView o = viewOf(other);
    ChipArea* area = at<ChipArea>(o.get(IoField::ChipArea));
    return area && area->request.ioBlock == other;
}

}

AdapterControlBlock* adapterOf(HwContext* hw)
{
    return reinterpret_cast<AdapterControlBlock*>(reinterpret_cast<uint8_t*>(hw) - offsetof(AdapterControlBlock, hw));
}

uint32_t queueIob(IoBlock* block)
{
    IoBlockView b = viewOf(block);
    ChipArea* area = at<ChipArea>(b.get(IoField::ChipArea));
    if (!area || b.get(IoField::ChipAreaLength) < sizeof(ChipArea)) {
        answer(b, IoInvalid);
        return 0;
    }
    IoRequest* r = &area->request;
    r->ioBlock = block;
    ChipHandle const handle = b.get(IoField::Handle);
    AdapterControlBlock* a = adapterOfHandle(handle);
    uint32_t const function = b.get(IoField::Function);
    if (!a && function != IoFunction3 && function != IoNoOp) {
        answer(b, function == IoReset ? IoBadHandle : IoInvalid);
        return 0;
    }
    TargetControlBlock* t = isTarget(handle) ? at<TargetControlBlock>(handle) : nullptr;
    bool const needsTarget = function == IoCommand || function == IoTargetClear || function == IoRelease
        || function == IoLunReset;
    if (needsTarget && !t) {
        answer(b, IoInvalid);
        return 0;
    }
    switch (function) {
    case IoCommand:
        if (!commandAcceptable(b)) {
            answer(b, IoInvalid);
            return 0;
        }
        queueCommand(b, t, r);
        return 0;
    case IoAbort:
    case IoAbort2: {
        IoBlock* other = at<IoBlock>(b.get(IoField::OtherBlock));
        if (!otherBlockValid(other)) {
            answer(b, IoInvalid);
            return 0;
        }
        IoRequest* victim = &at<ChipArea>(viewOf(other).get(IoField::ChipArea))->request;
        startSpecial(chipOf(a), r, FunctionAbort, victim);
        return 0;
    }
    case IoTargetClear:
        startSpecial(chipOf(a), r, FunctionTargetClear, &t->hw);
        return 0;
    case IoFunction3:
        answer(b, IoFunction3Answer);
        return 0;
    case IoReset:
        if (t)
            startSpecial(chipOf(a), r, FunctionTargetReset, &t->hw);
        else
            startSpecial(chipOf(a), r, FunctionBusReset, &a->hw);
        return 0;
    case IoAdapterCheck:
        startSpecial(chipOf(a), r, FunctionAdapterCheck, &a->hw);
        return 0;
    case IoBusScan:
        startSpecial(chipOf(a), r, FunctionBusScan, &a->hw);
        return 0;
    case IoNoOp:
        answer(b, IoGood);
        return 0;
    case IoIdleCheck:
    case IoIdleCheck2:
        answer(b, queuesIdle(a->hw) && adapterIdle(a->hw) ? IoGood : IoNotIdle);
        return 0;
    case IoRelease:
        startSpecial(chipOf(a), r, FunctionRelease, &t->hw);
        return 0;
    case IoLunReset:
        startSpecial(chipOf(a), r, FunctionLunReset, &t->hw);
        return 0;
    case IoScanOne:
        // Completed by the scan; an option record that does not allow it is
        // answered now.
        if (!startSingleScan(a, block))
            answer(b, IoInvalid);
        return 0;
    default:
        answer(b, IoInvalid);
        return 0;
    }
}

void fillControlBlock(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    IoBlockView b = viewOf(r);
    uint8_t* cb = r->descriptor->block;
    TargetHwRecord const* t = targetOf(r);
    uint32_t const tagType = b.get(IoField::TagType);

    uint8_t tag = 0;
    if ((t->settings->flags & settingsTagged) && !(r->flags & RequestPlainByOption)) {
        tag = ControlTagged;
        if ((r->flags & RequestTagged) && tagType < tagKinds) {
            tag |= tagMessage[tagType];
            cb[CbTaskAttribute] = tagAttribute[tagType];
            cb[CbTaskFunction] = 0;
        }
    }

    if (hw.modeIndex == ModeEarly) {
        for (uint32_t i = 0; i < CbLunA - CbSelectionA; ++i)
            cb[CbSelectionA + i] = 0;
        cb[CbTargetA] = t->target;
        cb[CbLunA] = t->lun;
    } else {
        cb[CbLunB] = t->lun;
        cb[CbTargetB] = t->target;
    }

    DataListElement const* list = at<DataListElement>(b.get(IoField::DataListVirtual));
    if (!list || b.get(IoField::DataListLength) < sizeof(DataListElement) || list[0].byteCount == dataListLast) {
        cb[CbDataMode] = DataModeNone;
    } else {
        if (list[0].byteCount & dataListLast) {
            cb[CbDataMode] = DataModeSingle;
        } else {
            put32(cb + CbDataList, b.get(IoField::DataListBus));
            cb[CbDataMode] = DataModeList;
        }
        put32(cb + CbDataAddress, list[0].busAddress);
        uint32_t const length = list[0].byteCount & dataLengthMask;
        put32(cb + CbDataLength, (get32(cb + CbDataLength) & ~dataLengthMask) | length);
    }

    uint32_t const length = b.get(IoField::CommandLength);
    uint8_t const* command = at<uint8_t>(b.get(IoField::CommandAddress));
    cb[CbCommandLength] = static_cast<uint8_t>(length);
    if (length <= commandBytesInBlock) {
        for (uint32_t i = 0; i < length; ++i)
            cb[CbCommand + i] = command[i];
    } else {
        ChipArea* area = at<ChipArea>(b.get(IoField::ChipArea));
        for (uint32_t i = 0; i < length && i < sizeof area->longCommand; ++i)
            area->longCommand[i] = command[i];
        uint32_t bus = b.get(IoField::ChipAreaBus);
        addBusOffset(chip, &bus, 0);
        put32(cb + CbCommand, bus);
    }

    cb[CbControl] = tag;
    put16(cb + CbIndex, r->index);
    put32(cb + CbNextBlock, r->descriptor->next->busAddress);
    cb[CbReserved25] = 0;
    cb[hw.modeIndex == ModeEarly ? CbClearA : CbClearB] = 0;
}

uint32_t irqPending(ChipHandle handle)
{
    AdapterControlBlock* a = reinterpret_cast<AdapterControlBlock*>(handle);
    HwContext& hw = a->hw;
    Chip const chip = chipOf(a);
    uint32_t result = 0;
    for (uint32_t pass = 0;; ++pass) {
        uint16_t const count = static_cast<uint16_t>(countCompletions(hw));
        if (count != hw.newEntries) {
            hw.newEntries = count;
            hw.savedInterrupts |= InterruptComplete;
            write8(chip, RegInterruptAck, InterruptComplete);
            result = InterruptComplete;
            break;
        }
        uint8_t const status = read8(chip, RegInterruptStatus);
        if (status == InterruptGone) {
            hw.savedInterrupts = 0;
            result = 0;
            break;
        }
        if ((status & InterruptComplete) && pass < completionRecounts) {
            if (pass > 0)
                write8(chip, RegInterruptAck, InterruptComplete);
            continue;
        }
        if (status & InterruptExceptions) {
            hw.savedInterrupts |= status & statusMask;
            hw.savedHostControl = read8(chip, RegHostControl);
            pauseSequencer(chip);
            result = status & statusMask;
        }
        break;
    }
    flushRegisters(chip);
    if (result == 0)
        return IrqNone;
    return (result & ~InterruptComplete) ? IrqException : IrqCompletions;
}

uint32_t requestStatus(IoRequest* r)
{
    IoBlockView b = viewOf(r);
    uint8_t const code = r->reason;
    switch (r->state) {
    case StateDone:
        return IoGood;
    case StateNotStarted:
        return code == ReasonAbortDeferred ? IoAbortDeferred : IoFailed;
    case StateTerminated:
        switch (code) {
        case ReasonAborted:
            return IoAborted;
        case ReasonTerminated05:
            return IoTerminated5;
        case ReasonBusReset:
            return IoBusReset;
        case ReasonAdapterEvent1:
            return IoAdapterEvent1;
        case ReasonTargetReset:
            return IoTargetReset;
        case ReasonAdapterEvent8:
            return IoAdapterEvent8;
        case ReasonLunReset:
            return IoLunResetDone;
        case ReasonAdapterEvent3:
        case ReasonHostError20:
            return IoAdapterEvent3;
        case ReasonAdapterEvent10:
            return IoAdapterEvent10;
        case ReasonAdapterEvent11:
            return IoAdapterEvent11;
        case ReasonKeptByFinishAll:
            return IoKeptByFinishAll;
        default:
            return IoFailed;
        }
    case StateAdapterDone:
        break;
    default:
        return IoFailed;
    }
    switch (code) {
    case ReasonSelectionTimeout:
        return IoSelectionTimeout;
    case ReasonBusFree:
        return IoBusFree;
    case ReasonAdapterEvent3:
    case ReasonHostError20:
        return IoAdapterEvent3;
    case ReasonSenseFailed:
        return IoSenseFailed;
    case ReasonAbortNotFound:
        return IoAbortNotFound;
    case ReasonAbortAlreadyDone:
        return IoAbortAlreadyDone;
    case ReasonAborting:
        return IoAborting;
    case ReasonBusResetFailed:
        return IoBusResetFailed;
    case ReasonMessageFailed:
        return IoMessageFailed;
    case ReasonNone:
    case ReasonResidual:
        break;
    default:
        return IoFailed;
    }
    bool const residual = code == ReasonResidual;
    uint8_t* options = at<uint8_t>(b.get(IoField::TargetOptions));
    uint8_t const status = r->scsiStatus;
    if (isGood(status)) {
        if (!residual)
            return IoGood;
        b.set(IoField::Residual, r->residual);
        return IoGoodResidual;
    }
    switch (status) {
    case ScsiCheckCondition: {
        uint32_t result = IoCheckConditionNoSense;
        if (r->flags & RequestAutoSense) {
            uint32_t const asked = b.get(IoField::SenseLength);
            b.set(IoField::SenseReceived, r->senseReceived + (asked > senseLengthMax ? asked - senseLengthMax : 0));
            result = IoCheckCondition;
        }
        if (residual)
            b.set(IoField::Residual, r->residual);
        if (r->flags & RequestOutcomeStatus) {
            uint8_t const o = r->outcome;
            if (o == OutcomeGood)
                result = residual ? IoGoodResidual : IoGood;
            else if (o == OutcomeFailedA || (o >= OutcomeFailedB && o <= OutcomeFailedLast))
                result = IoOutcomeFailed;
            else if (o == OutcomeFourth)
                result = IoOutcome4;
            else
                result = IoFailed;
            if (options)
                options[OptionOutcome] = o;
        }
        return result;
    }
    case ScsiBusy:
        return IoBusy;
    case ScsiReservationConflict:
        return IoReservationConflict;
    case ScsiTaskSetFull:
        return IoTaskSetFull;
    default:
        if (options)
            options[OptionOutcome] = status;
        return IoOtherStatus;
    }
}

void completeRequest(Chip const&, IoRequest* r)
{
    IoBlockView b = viewOf(r);
    answer(b, requestStatus(r));
}

void completeSpecial(Chip const& chip, IoRequest* r)
{
    IoBlockView b = viewOf(r);
    AdapterControlBlock* a = adapterOf(chip.hw);
    switch (b.get(IoField::Function)) {
    case IoBusScan:
        // The layer's probes complete the request; with nothing to scan it
        // ends now.
        if (!startScan(a, r->ioBlock))
            scanEnded(a, r->ioBlock);
        return;
    case IoAbort:
    case IoTargetClear:
    case IoAdapterCheck:
    case IoAbort2:
    case IoRelease:
    case IoLunReset:
        break;
    case IoReset:
        if (isAdapter(b.get(IoField::Handle))) {
            if (uint32_t* out = at<uint32_t>(b.get(IoField::SenseBuffer))) {
                uint32_t const recorded = r->senseAddress;
                *out = recorded == noTargetRecorded || recorded == 0
                    ? 0
                    : recorded - static_cast<uint32_t>(offsetof(TargetControlBlock, hw));
            }
        }
        break;
    default:
        answer(b, IoInvalid);
        return;
    }
    answer(b, r->state == StateDone ? IoGood : requestStatus(r));
}

void notifyModule(Chip const& chip, uint8_t event)
{
    HwContext& hw = *chip.hw;
    bool const stuck = hw.adapterFlags2 & Flag2BusStuck;
    uint32_t type = OsmEventNone;
    switch (event) {
    case NotifyBusReset:
    case NotifyBusHung:
        type = event == NotifyBusReset ? OsmEventBusReset : OsmEventBusHung;
        if (stuck) {
            type = OsmEventBusStuck;
            hw.adapterFlags2 &= ~Flag2BusStuck;
            hw.eventStatus = eventStatusStuck;
        }
        break;
    case NotifyAdapterReset:
        type = OsmEventAdapterRecovered;
        if (stuck) {
            type = OsmEventBusStuck;
            hw.adapterFlags2 &= ~Flag2BusStuck;
        }
        break;
    case NotifyHold:
        type = OsmEventHold;
        adapterOf(&hw)->state |= ReportScanEnd;
        break;
    case NotifyRelease:
        return;
    case NotifyError10:
        type = OsmEventHostSideError;
        break;
    case NotifyError11:
        type = OsmEventHostSideDmaError;
        break;
    case NotifyBusStuck:
        type = OsmEventBusStuck;
        hw.adapterFlags2 &= ~Flag2BusStuck;
        break;
    default:
        break;
    }
    chip.callbacks->OsmEvent(hw.context, type, 0);
}

}
