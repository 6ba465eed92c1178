#include "drivers/common/DriverLog.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Requests.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

void RequestList::append(IoRequest* r)
{
    r->next = nullptr;
    if (tail)
        tail->next = r;
    else
        head = r;
    tail = r;
}

void RequestList::prepend(IoRequest* r)
{
    r->next = head;
    head = r;
    if (!tail)
        tail = r;
}

IoRequest* RequestList::takeHead()
{
    IoRequest* r = head;
    if (!r)
        return nullptr;
    head = r->next;
    if (!head)
        tail = nullptr;
    r->next = nullptr;
    return r;
}

bool RequestList::unlink(IoRequest* r)
{
    IoRequest* before = nullptr;
    for (IoRequest* x = head; x; before = x, x = x->next) {
        if (x != r)
            continue;
        if (before)
            before->next = x->next;
        else
            head = x->next;
        if (tail == x)
            tail = before;
        x->next = nullptr;
        return true;
    }
    return false;
}

void RequestList::appendList(RequestList& other)
{
    if (other.empty())
        return;
    if (tail)
        tail->next = other.head;
    else
        head = other.head;
    tail = other.tail;
    other.clear();
}

namespace {

constexpr uint8_t settingsChangeHeld = 0x08;
constexpr uint8_t selectorC = 2;
constexpr uint8_t selectorSettingsChange = 5;
constexpr uint8_t setTransferChange = 8;
constexpr uint8_t transferChangeCleared = 0x05; // protocol options dropped by the change

bool hasTarget(uint8_t function)
{
    return function == FunctionCommand || function == FunctionTargetReset || function == FunctionTargetClear
        || function == FunctionRelease || function == FunctionLunReset;
}

bool tagged(IoRequest const* r)
{
    return r->flags & RequestTagged;
}

uint32_t limitFor(TargetQueue const& q, IoRequest const* r)
{
    return tagged(r) ? q.taggedLimit : q.untaggedLimit;
}

bool acceptsHighIndices(IoRequest const* r)
{
    TargetHwRecord const* t = targetOf(r);
    return t && t->settings && (t->settings->set[SetChip].options & OptionUnits);
}

uint16_t ringSlots(uint32_t n, bool high)
{
    if (high)
        return static_cast<uint16_t>(n > ringBIndices ? n - ringBIndices : 0);
    return static_cast<uint16_t>(n < ringBIndices ? n : ringBIndices);
}

bool inUse(HwContext const& hw, uint16_t index)
{
    return hw.indexInUse[index / 8] & (1u << (index % 8));
}

void markInUse(HwContext& hw, uint16_t index, bool used)
{
    uint8_t const bit = static_cast<uint8_t>(1u << (index % 8));
    if (used)
        hw.indexInUse[index / 8] |= bit;
    else
        hw.indexInUse[index / 8] &= static_cast<uint8_t>(~bit);
}

uint16_t takeFromRing(HwContext& hw, bool high)
{
    uint16_t* ring = high ? hw.indexRingHigh : hw.indexRingLow;
    uint8_t& position = high ? hw.ringPositionHigh : hw.ringPositionLow;
    uint16_t const slots = ringSlots(hw.controlBlocks, high);
    if (!ring || slots == 0)
        return indexNone;
    uint16_t const index = ring[position % slots];
    if (index == ringEmpty)
        return indexNone;
    if (index >= hw.controlBlocks || inUse(hw, index)) {
        DriverLog::hex("u320: index ring holds a foreign value ", index);
        return indexNone;
    }
    markInUse(hw, index, true);
    ring[position % slots] = ringEmpty;
    position = static_cast<uint8_t>((position % slots + 1) % slots);
    return index;
}

bool sameTarget(IoRequest const* x, HwContext const& hw, uint8_t target)
{
    TargetHwRecord const* t = targetOf(x);
    return t && t->hw == &hw && t->target == target;
}

// Unlinks from the waiting-for-index queue every request of the target (of
// one LUN when lun is not null) and terminates it.
void withdrawWaitingForIndex(Chip const& chip, TargetHwRecord const& target, uint8_t const* lun, uint8_t reason)
{
    HwContext& hw = *chip.hw;
    RequestList kept = {};
    RequestList gone = {};
    while (IoRequest* x = hw.waitingForIndex.takeHead()) {
        TargetHwRecord const* t = targetOf(x);
        bool const match = sameTarget(x, hw, target.target) && (!lun || t->lun == *lun);
        (match ? gone : kept).append(x);
    }
    hw.waitingForIndex = kept;
    while (IoRequest* x = gone.takeHead())
        terminate(chip, x, reason);
}

void terminateTargetWaiting(Chip const& chip, TargetQueue& q, uint8_t const* lun, uint8_t reason)
{
    RequestList kept = {};
    RequestList gone = {};
    while (IoRequest* x = q.waiting.takeHead()) {
        bool const match = !lun || targetOf(x)->lun == *lun;
        if (match && q.waitingCount)
            --q.waitingCount;
        (match ? gone : kept).append(x);
    }
    q.waiting = kept;
    while (IoRequest* x = gone.takeHead())
        terminate(chip, x, reason);
}

void complete(Chip const& chip, IoRequest* r)
{
    if (r->function == FunctionCommand)
        completeRequest(chip, r);
    else
        completeSpecial(chip, r);
}

void deliver(Chip const& chip, IoRequest* r)
{
    if (r->function == FunctionCommand)
        startRequest(chip, r);
    else
        specialFunction(chip, r);
}

// The head of q when its limits let it go; it then leaves the queue.
IoRequest* nextEligible(Chip const& chip, TargetQueue& q, uint32_t* limitUsed)
{
    IoRequest* head = q.waiting.head;
    *limitUsed = 0;
    if (!head)
        return nullptr;
    uint32_t const limit = applyCommandGates(chip, head, limitFor(q, head), false);
    *limitUsed = limit;
    uint32_t const running = q.outstanding > q.waitingCount ? q.outstanding - q.waitingCount : 0;
    if (running >= limit)
        return nullptr;
    q.waiting.takeHead();
    if (q.waitingCount)
        --q.waitingCount;
    return head;
}

void decrement(uint32_t& count)
{
    if (count)
        --count;
}

}

TargetHwRecord* targetOf(IoRequest const* r)
{
    return r && hasTarget(r->function) ? static_cast<TargetHwRecord*>(r->subject) : nullptr;
}

TargetQueue* queueOf(HwContext& hw, IoRequest const* r)
{
    TargetHwRecord const* t = targetOf(r);
    if (!t || t->target >= targetsMax)
        return nullptr;
    return &hw.targetQueues[t->target];
}

uint32_t applyCommandGates(Chip const& chip, IoRequest* r, uint32_t limit, bool commandPath)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord* t = targetOf(r);
    TargetQueue* q = queueOf(hw, r);
    if (limit == 0 || !t || !q || !t->settings)
        return limit;
    TargetSettings& s = *t->settings;
    bool const autoSense = r->flags & RequestAutoSense;
    bool const settingsGate = tagged(r) && autoSense && (s.flags & TargetFlagSettingsChange)
        && !(s.flags & settingsChangeHeld);
    bool const transferGate = (!tagged(r) || !autoSense) && (s.set[SetChip].options & OptionUnits);
    if (!settingsGate && !transferGate)
        return limit;
    if (!targetIdle(hw, t->target)) {
        if (commandPath)
            freezeTarget(*q, FreezeSettings);
        return 0;
    }
    if (settingsGate) {
        s.flags &= ~TargetFlagSettingsChange;
        s.flags |= TargetFlagRenegotiate;
        if (commandPath)
            s.selector[selectorC] = selectorSettingsChange;
    } else {
        s.flags |= TargetFlagRenegotiate | TargetFlagSettingsChange;
        uint8_t const from = s.selector[selectorC] < settingsSets ? s.selector[selectorC] : uint8_t(SetChip);
        s.set[setTransferChange] = s.set[from];
        s.set[setTransferChange].options &= ~transferChangeCleared;
        s.selector[selectorC] = setTransferChange;
    }
    return limit;
}

void resetResources(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    hw.waitingForIndex.clear();
    hw.finished.clear();
    hw.holdBits = 0;
    uint32_t const n = hw.controlBlocks;
    uint16_t const slotsA = ringSlots(n, true);
    for (uint32_t i = 0; hw.indexRingHigh && i < slotsA; ++i)
        hw.indexRingHigh[i] = static_cast<uint16_t>(ringBIndices + i);
    hw.ringPositionHigh = 0;
    if (hw.indexRingLow && n >= 2) {
        // The last slot stays empty: index t is never handed out.
        uint32_t const t = n - 1 < ringBIndices - 1 ? n - 1 : ringBIndices - 1;
        for (uint32_t i = 0; i < t; ++i)
            hw.indexRingLow[i] = static_cast<uint16_t>(i);
        hw.indexRingLow[t] = ringEmpty;
    } else if (hw.indexRingLow && n == 1) {
        hw.indexRingLow[0] = 0;
    }
    hw.ringPositionLow = 0;
    for (uint8_t& bits : hw.indexInUse)
        bits = 0;
    if (hw.modeRecord && hw.modeRecord->routines.extraInitialization)
        hw.modeRecord->routines.extraInitialization(chip);
    uint32_t const untagged = hw.modeRecord ? hw.modeRecord->untaggedLimit : 0;
    for (TargetQueue& q : hw.targetQueues) {
        q = {};
        q.untaggedLimit = untagged;
        q.taggedLimit = taggedLimitStart;
    }
}

uint16_t allocateIndex(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint16_t index = indexNone;
    if (hw.controlBlocks > ringBIndices && acceptsHighIndices(r))
        index = takeFromRing(hw, true);
    if (!hasIndex(index))
        index = takeFromRing(hw, false);
    if (hasIndex(index))
        r->index = index;
    return index;
}

void releaseIndex(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint16_t const index = r->index;
    if (!hasIndex(index))
        return;
    r->index = indexNone;
    if (index >= hw.controlBlocks || !inUse(hw, index)) {
        DriverLog::hex("u320: released index not in use ", index);
        return;
    }
    bool const high = index >= ringBIndices;
    uint16_t* ring = high ? hw.indexRingHigh : hw.indexRingLow;
    uint8_t& position = high ? hw.ringPositionHigh : hw.ringPositionLow;
    uint16_t const slots = ringSlots(hw.controlBlocks, high);
    if (!ring || slots == 0)
        return;
    uint16_t const at = static_cast<uint16_t>((position % slots + slots - 1) % slots);
    if (ring[at] != ringEmpty) {
        DriverLog::hex("u320: index released twice ", index);
        return;
    }
    markInUse(hw, index, false);
    ring[at] = index;
    position = static_cast<uint8_t>(at);
}

void dispatch(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (!hasIndex(hw.modeRecord->routines.allocateIndex(chip, r))) {
        hw.waitingForIndex.append(r);
        return;
    }
    deliver(chip, r);
}

void afterRelease(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    hw.modeRecord->routines.releaseIndex(chip, r);
    if (hw.holdBits == 0 && !hw.waitingForIndex.empty()
        && hasIndex(hw.modeRecord->routines.allocateIndex(chip, hw.waitingForIndex.head)))
        deliver(chip, hw.waitingForIndex.takeHead());
    commandDone(chip, r);
}

void commandDone(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetQueue* q = queueOf(hw, r);
    if (!q)
        return;
    uint32_t const limit = limitFor(*q, r);
    decrement(q->outstanding);
    bool const frozen = q->freeze != 0;
    if (!frozen) {
        uint32_t used;
        if (q->outstanding >= limit)
            if (IoRequest* next = nextEligible(chip, *q, &used))
                dispatch(chip, next);
    } else if (q->freeze & FreezeTaskSetFull) {
        if (targetIdle(hw, targetOf(r)->target)) {
            thawTarget(*q, FreezeTaskSetFull);
            restartTarget(chip, r);
        } else if (r->scsiStatus == ScsiTaskSetFull && q->savedTaggedLimit > 1) {
            --q->savedTaggedLimit;
        }
    } else if (q->freeze & FreezeRecovery) {
        uint8_t const s = r->scsiStatus;
        if (!(r->flags & RequestCopiedOption) && !(q->freeze & FreezePriority) && s != ScsiGood && s != ScsiBusy
            && s != ScsiTaskSetFull) {
            thawTarget(*q, FreezeRecovery);
            restartTarget(chip, r);
        }
    }
    if (frozen && r->priority > priorityAboveFreeze && q->priorityRunning) {
        if (--q->priorityRunning == 0) {
            thawTarget(*q, FreezePriority);
            restartTarget(chip, r);
        }
    }
}

void queueFinished(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetQueue* q = queueOf(hw, r);
    if (q && r->scsiStatus == ScsiTaskSetFull && r->state != StateRequeue)
        freezeTarget(*q, FreezeTaskSetFull);
    afterRelease(chip, r);
    if (r->state == StateRequeue && q) {
        ++q->outstanding;
        ++q->waitingCount;
        q->waiting.append(r);
        return;
    }
    hw.finished.append(r);
}

void reportFinished(Chip const& chip)
{
    while (IoRequest* r = chip.hw->finished.takeHead())
        complete(chip, r);
}

void freezeTarget(TargetQueue& q, uint32_t bits)
{
    if (q.freeze == 0) {
        q.savedUntaggedLimit = q.untaggedLimit;
        q.savedTaggedLimit = q.taggedLimit;
        q.untaggedLimit = 0;
        q.taggedLimit = 0;
    }
    q.freeze |= bits;
}

void thawTarget(TargetQueue& q, uint32_t bits)
{
    // A queue that was not frozen keeps its limits.
    if (q.freeze == 0)
        return;
    q.freeze &= ~bits;
    if (q.freeze != 0)
        return;
    q.untaggedLimit = q.savedUntaggedLimit;
    q.taggedLimit = q.savedTaggedLimit;
    q.savedUntaggedLimit = 0;
    q.savedTaggedLimit = 0;
}

void restartTarget(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* t = targetOf(r);
    if (t)
        restartQueue(chip, t->target);
}

void restartQueue(Chip const& chip, uint32_t target)
{
    if (target >= targetsMax)
        return;
    TargetQueue& q = chip.hw->targetQueues[target];
    if (q.freeze != 0)
        return;
    uint32_t limit;
    IoRequest* next = nextEligible(chip, q, &limit);
    if (!next)
        return;
    dispatch(chip, next);
    for (uint32_t more = 1; limit > 1 && more < limit; ++more) {
        uint32_t ignored;
        next = nextEligible(chip, q, &ignored);
        if (!next)
            break;
        dispatch(chip, next);
    }
}

void terminate(Chip const& chip, IoRequest* r, uint8_t reason)
{
    if (TargetQueue* q = queueOf(*chip.hw, r))
        decrement(q->outstanding);
    r->state = StateTerminated;
    r->reason = reason;
    complete(chip, r);
}

void drainWaiting(Chip const& chip, uint8_t reason)
{
    while (IoRequest* r = chip.hw->waitingForIndex.takeHead())
        terminate(chip, r, reason);
}

void drainTarget(Chip const& chip, uint32_t target, uint8_t reason)
{
    if (target < targetsMax)
        terminateTargetWaiting(chip, chip.hw->targetQueues[target], nullptr, reason);
}

void drainAllTargets(Chip const& chip, uint8_t reason)
{
    for (uint32_t t = 0; t < targetsMax; ++t)
        drainTarget(chip, t, reason);
}

void holdAll(HwContext& hw)
{
    for (TargetQueue& q : hw.targetQueues)
        freezeTarget(q, FreezeHold);
}

void thawAll(Chip const& chip, uint32_t bits)
{
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetQueue& q = chip.hw->targetQueues[t];
        thawTarget(q, bits);
        if (!q.waiting.empty())
            restartQueue(chip, t);
    }
}

void setHold(HwContext& hw, uint8_t bits)
{
    hw.holdBits |= bits;
}

void clearHold(HwContext& hw, uint8_t bits)
{
    hw.holdBits &= static_cast<uint8_t>(~bits);
}

uint8_t queuesIdle(HwContext const& hw)
{
    if (!hw.waitingForIndex.empty())
        return 0;
    for (TargetQueue const& q : hw.targetQueues)
        if (!q.waiting.empty())
            return 0;
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i)
        if (hw.requestByIndex[i])
            return 0;
    return 1;
}

uint8_t targetIdle(HwContext const& hw, uint8_t target)
{
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i) {
        TargetHwRecord const* t = targetOf(hw.requestByIndex[i]);
        if (t && t->target == target)
            return 0;
    }
    return 1;
}

void startSpecialFunction(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    r->state = StateNotStarted;
    r->reason = 0;
    r->scsiStatus = 0;
    r->recoveryState = 0;
    r->messageState = 0;
    TargetHwRecord* t = targetOf(r);
    TargetQueue* q = queueOf(hw, r);
    switch (r->function) {
    case FunctionAbort: {
        IoRequest* victim = static_cast<IoRequest*>(r->subject);
        TargetQueue* vq = victim ? queueOf(hw, victim) : nullptr;
        bool found = victim && hw.waitingForIndex.unlink(victim);
        if (!found && vq && vq->waiting.unlink(victim)) {
            decrement(vq->waitingCount);
            found = true;
        }
        if (!found) {
            specialFunction(chip, r);
            return;
        }
        terminate(chip, victim, ReasonAborted);
        r->state = StateDone;
        finishSpecial(chip, r);
        return;
    }
    case FunctionBusReset:
        holdAll(hw);
        drainWaiting(chip, ReasonBusReset);
        drainAllTargets(chip, ReasonBusReset);
        specialFunction(chip, r);
        return;
    case FunctionTargetReset:
    case FunctionLunReset: {
        if (!t || !q)
            break;
        bool const lunOnly = r->function == FunctionLunReset;
        uint8_t const reason = lunOnly ? ReasonLunReset : ReasonTargetReset;
        if (q->targetResets == 0)
            freezeTarget(*q, FreezeReset);
        withdrawWaitingForIndex(chip, *t, lunOnly ? &t->lun : nullptr, reason);
        terminateTargetWaiting(chip, *q, lunOnly ? &t->lun : nullptr, reason);
        ++q->targetResets;
        ++q->outstanding;
        if (!hasIndex(hw.modeRecord->routines.allocateIndex(chip, r)))
            hw.waitingForIndex.append(r);
        else
            specialFunction(chip, r);
        return;
    }
    case FunctionAdapterCheck:
        specialFunction(chip, r);
        return;
    case FunctionBusScan:
        r->state = StateDone;
        finishSpecial(chip, r);
        return;
    case FunctionTargetClear:
        if (!t || !q)
            break;
        if (q->targetClears == 0)
            freezeTarget(*q, FreezeClear);
        withdrawWaitingForIndex(chip, *t, nullptr, ReasonAborted);
        terminateTargetWaiting(chip, *q, nullptr, ReasonAborted);
        ++q->targetClears;
        specialFunction(chip, r);
        return;
    case FunctionRelease:
        if (!q)
            break;
        thawTarget(*q, FreezeRecovery);
        restartTarget(chip, r);
        r->state = StateDone;
        finishSpecial(chip, r);
        return;
    default:
        break;
    }
    // A function without its subject: refused.
    DriverLog::hex("u320: special function without its target ", r->function);
    r->state = StateTerminated;
    completeSpecial(chip, r);
}

void finishSpecial(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetQueue* q = queueOf(hw, r);
    switch (r->function) {
    case FunctionBusReset:
        thawAll(chip, FreezeAll);
        break;
    case FunctionTargetReset:
    case FunctionLunReset:
        afterRelease(chip, r);
        if (q && q->targetResets && --q->targetResets == 0) {
            thawTarget(*q, FreezeReset);
            restartTarget(chip, r);
        }
        break;
    case FunctionTargetClear:
        if (q && q->targetClears && --q->targetClears == 0) {
            thawTarget(*q, FreezeClear);
            restartTarget(chip, r);
        }
        break;
    default:
        break;
    }
    if (r->function == FunctionAbort || r->function == FunctionBusReset || r->function == FunctionTargetReset
        || r->function == FunctionLunReset || r->function == FunctionTargetClear)
        reportFinished(chip);
    completeSpecial(chip, r);
}

void adapterEvent(Chip const& chip, uint8_t event)
{
    HwContext& hw = *chip.hw;
    struct Drain {
        uint8_t event;
        uint8_t reason;
    };
    static constexpr Drain drains[] = {
        { EventBusReset, ReasonAdapterEvent1 },        { EventAdapterReset, ReasonAdapterEvent3 },
        { EventBusHung, ReasonAdapterEvent8 },         { EventAdapterError10, ReasonAdapterEvent10 },
        { EventAdapterError11, ReasonAdapterEvent11 },
    };
    for (Drain const& d : drains)
        if (d.event == event) {
            drainWaiting(chip, d.reason);
            reportFinished(chip);
            drainAllTargets(chip, d.reason);
        }
    if (event == EventHold) {
        setHold(hw, HoldAdapterEvent);
        holdAll(hw);
    } else if (event == EventRelease) {
        clearHold(hw, HoldAdapterEvent);
        thawAll(chip, FreezeAll);
    }
    notifyModule(chip, event);
}

void targetRecovery(Chip const& chip, IoRequest* r, uint8_t step)
{
    HwContext& hw = *chip.hw;
    TargetQueue* q = queueOf(hw, r);
    if (!q)
        return;
    uint8_t const target = targetOf(r)->target;
    switch (step) {
    case RecoveryWithdraw:
    case RecoveryWithdrawAgain: {
        q->savedOutstanding = q->outstanding;
        freezeTarget(*q, FreezeRecovery);
        q->mark = q->waiting.tail;
        q->withdrawn.clear();
        RequestList kept = {};
        while (IoRequest* x = hw.waitingForIndex.takeHead()) {
            if (sameTarget(x, hw, target)) {
                q->withdrawn.append(x);
                ++q->waitingCount;
            } else {
                kept.append(x);
            }
        }
        hw.waitingForIndex = kept;
        return;
    }
    case RecoveryRestore:
    case RecoveryRestoreAndThaw: {
        q->waiting.appendList(q->withdrawn);
        IoRequest* mark = q->mark;
        q->mark = nullptr;
        bool present = false;
        for (IoRequest* x = q->waiting.head; x && !present; x = x->next)
            present = x == mark;
        if (mark && !present)
            DriverLog::line("u320: a recovery's mark left the target queue");
        if (present && mark != q->waiting.tail) {
            // The requests queued since the mark come first, the mark last.
            IoRequest* first = mark->next;
            q->waiting.tail->next = q->waiting.head;
            mark->next = nullptr;
            q->waiting.head = first;
            q->waiting.tail = mark;
        }
        q->outstanding = q->savedOutstanding;
        if (step == RecoveryRestoreAndThaw) {
            thawTarget(*q, FreezeSettings);
            thawTarget(*q, FreezeRecovery);
            restartTarget(chip, r);
        }
        return;
    }
    case RecoverySettingsDone:
        thawTarget(*q, FreezeSettings);
        restartTarget(chip, r);
        return;
    default:
        return;
    }
}

}
