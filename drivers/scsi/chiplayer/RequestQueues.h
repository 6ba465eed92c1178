#pragma once

// The queues a request passes between queueIob and its completion callback:
// its target's queue (limits and hold bits), the adapter's wait list for
// requests that found no free slot, the slot table, and the completion ring
// that delivers results in finishing order. The steps are the same for every
// chip layer; a layer supplies its records and the chip side through a traits
// type L:
//
//   using Request, Hardware, Unit;
//   static TargetQueue<Request>* queueOf(Request*)      null for adapter requests
//   static Hardware* hardwareOf(Request*)
//   static uint8_t takeSlot(Hardware*, Request*)        noSlot when none is free
//   static void returnSlot(Hardware*, uint8_t slot)
//   static Request* dequeueWaiting(Hardware*, uint8_t)  a waiting request for a freed slot, taken off the list
//   static void post(Hardware*, Request*)               a command that holds a slot: into the slot table and the chip
//   static void startInChip(Hardware*, Request*)        an internal kind that holds a slot (device reset)
//   static bool targetInChip(Hardware*, TargetQueue*)   a request of that target holds a slot
//   static void resetTargetSetting(Request*)            renegotiate after a device reset
//   static void abortInChip(Hardware*, Request*)        an abort whose victim is in the chip
//   static void busReset(Hardware*, Request*)           drives the reset, ends the requests in the chip
//   static void terminateTarget(Hardware*, Request*)    ends a target's requests in the chip
//   static void prepareRescan(Hardware*)
//   static IoBlockView ioView(Request*)
//   static void startScan(Hardware*, Request*)          a finished function-6 request starts the bus scan
//
// and, from a base (QueueTraitsBase for a layer that keeps a completion ring,
// with the ring's own hooks replaced by DoneList's for a linked list):
//
//   static bool doneFull(Hardware*), pushDone(Hardware*, Request*), popDone(Hardware*)
//   static Outcome outcomeOf(const Request*)            class, code, status, sense count, residual
//   static StatusWords translate(const Outcome&)        the layer's status table
//   static void noteBusReset(IoBlockView&, Request*)     a bus reset's report of the request on the bus
//   static bool statusForChecks                         functions 5 and 10 get a status too
//
// Hardware holds: WaitList<Request> adapterWait; TargetQueue<Request>
// targetQueues[16]; Request** slotTable; uint8_t requestSlotCount; and for
// the ring Request** completionRing; uint8_t ringWrite, ringRead.

#include "drivers/scsi/chiplayer/ChipBlocks.h"

#include <type_traits>

namespace ChipLayer {

// Bound of every list walk.
constexpr uint32_t listWalkMax = 0x800000;

template <class Request> struct WaitList {
    Request* head;
    Request* tail;

    void reset() { head = tail = listEnd<Request>(); }
    bool empty() const { return head == listEnd<Request>() || head == nullptr; }

    void append(Request* r)
    {
        r->link = listEnd<Request>();
        if (empty())
            head = r;
        else
            tail->link = r;
        tail = r;
    }

    Request* popHead()
    {
        if (empty())
            return nullptr;
        Request* r = head;
        head = r->link;
        if (head == listEnd<Request>())
            tail = head;
        r->link = listEnd<Request>();
        return r;
    }

    // Takes the first request that `pick` accepts off the list.
    template <class Pick> Request* takeFirst(Pick pick)
    {
        Request* before = nullptr;
        Request* r = head;
        for (uint32_t n = 0; !empty() && r != listEnd<Request>() && n < listWalkMax; ++n) {
            if (pick(r)) {
                if (before)
                    before->link = r->link;
                else
                    head = r->link;
                if (tail == r)
                    tail = before ? before : listEnd<Request>();
                if (head == listEnd<Request>())
                    tail = head;
                r->link = listEnd<Request>();
                return r;
            }
            before = r;
            r = r->link;
        }
        return nullptr;
    }

    bool remove(Request* victim)
    {
        return takeFirst([victim](Request* r) { return r == victim; }) != nullptr;
    }
};

template <class Request> struct TargetQueue {
    WaitList<Request> wait;
    uint32_t limitA; // requests without ReqTagged
    uint32_t limitB; // requests with ReqTagged
    uint32_t accepted; // in the chip plus on the wait list
    uint32_t savedLimitA;
    uint32_t savedLimitB;
    uint32_t resetsInProgress;
    uint32_t abortsInProgress;
    uint32_t holdBits;
    uint32_t resetsIssued;

    void reset(uint32_t a, uint32_t b)
    {
        wait.reset();
        limitA = savedLimitA = a;
        limitB = savedLimitB = b;
        accepted = resetsInProgress = abortsInProgress = holdBits = resetsIssued = 0;
    }

    uint32_t limitFor(uint16_t flags) const { return flags & ReqTagged ? limitB : limitA; }
    // The second limit, or its set-aside copy while the queue is held.
    uint32_t& limitBInUse() { return holdBits ? savedLimitB : limitB; }

    // The first hold sets the limits aside; a held queue starts nothing.
    void hold(uint32_t bits)
    {
        if (holdBits == 0 && bits) {
            savedLimitA = limitA;
            savedLimitB = limitB;
            limitA = limitB = 0;
        }
        holdBits |= bits;
    }

    // The last release brings the limits back; true when the queue is free.
    bool release(uint32_t bits)
    {
        bool const held = holdBits != 0;
        holdBits &= ~bits;
        if (held && holdBits == 0) {
            limitA = savedLimitA;
            limitB = savedLimitB;
        }
        return holdBits == 0;
    }
};

// The request a slot of the table holds; null for a free slot or an index the
// table does not have (indices come from the chip).
template <class H> auto requestIn(H* hw, uint32_t slot) -> std::remove_reference_t<decltype(hw->slotTable[0])>
{
    using R = std::remove_pointer_t<std::remove_reference_t<decltype(hw->slotTable[0])>>;
    if (!hw->slotTable || slot >= hw->requestSlotCount)
        return nullptr;
    R* const r = hw->slotTable[slot];
    return r == listEnd<R>() ? nullptr : r;
}

// The target unit a request names by its kind; null for the adapter's and the
// abort's kinds. L supplies Request and Unit.
template <class L> typename L::Unit* ownerUnit(typename L::Request* r)
{
    switch (r->head.kind) {
    case KindCommand:
    case KindDeviceReset:
    case KindAbortTarget:
    case KindReleaseQueue:
        return static_cast<typename L::Unit*>(r->head.owner);
    default:
        return nullptr;
    }
}

// The hardware a request belongs to: an abort through the request it names,
// the adapter's kinds directly, the others through their unit; null when the
// chain names none. L supplies Request, Hardware and Unit (with `hardware`).
template <class L> typename L::Hardware* ownerHardware(typename L::Request* r)
{
    for (uint32_t n = 0; r && r->head.kind == KindAbort && n < listWalkMax; ++n)
        r = static_cast<typename L::Request*>(r->head.owner);
    if (!r || !r->head.owner || r->head.kind == KindAbort)
        return nullptr;
    switch (r->head.kind) {
    case KindBusReset:
    case KindNoOp:
    case KindRescan:
        return static_cast<typename L::Hardware*>(r->head.owner);
    default:
        return static_cast<typename L::Unit*>(r->head.owner)->hardware;
    }
}

// Settles a finished request's class from its code and SCSI status: good
// when nothing went wrong, an abort or device reset keeps its class only with
// a good status, anything else is an error.
template <class R> void settleCompletionClass(R* r)
{
    bool const good = goodScsiStatus(r->head.scsiStatus);
    uint8_t const code = r->head.completionCode;
    if (code == CodeNone && good) {
        r->head.completionClass = ClassGood;
    } else if (code == CodeAbort || code == CodeDeviceReset) {
        if (r->head.completionClass == ClassTerminated) {
            if (!good) {
                r->head.completionClass = ClassCondition;
                r->head.completionCode = CodeNone;
            }
        } else if (good) {
            r->head.completionClass = ClassGood;
        } else {
            r->head.completionClass = ClassCondition;
        }
    } else {
        r->head.completionClass = ClassCondition;
    }
}

template <class L> struct RequestQueues {
    using R = typename L::Request;
    using H = typename L::Hardware;
    using Queue = TargetQueue<R>;

    static void clearResult(R* r)
    {
        r->head.completionClass = ClassNone;
        r->head.completionCode = CodeNone;
        r->head.scsiStatus = ScsiGood;
        r->state = 0;
        r->messageState = 0;
    }

    // Queues a finished request for delivery; a full queue hands its oldest
    // over first.
    static void ringPush(H* hw, R* r)
    {
        if (L::doneFull(hw))
            deliverOne(hw);
        L::pushDone(hw, r);
    }

    // A request of the target waits or holds a slot.
    static bool targetBusy(H* hw, Queue* q) { return q->accepted || L::targetInChip(hw, q); }

    // Accepting a command: its target's limit decides between the chip and the
    // target's wait list.
    static void startCommand(R* r)
    {
        H* hw = L::hardwareOf(r);
        clearResult(r);
        r->head.slot = noSlot;
        Queue* q = L::queueOf(r);
        uint32_t const limit = q->limitFor(r->head.flags);
        ++q->accepted;
        if (limit < q->accepted) {
            q->wait.append(r);
            return;
        }
        takeSlotAndStart(hw, r);
    }

    static void takeSlotAndStart(H* hw, R* r)
    {
        uint8_t const slot = L::takeSlot(hw, r);
        r->head.slot = slot;
        if (slot == noSlot) {
            hw->adapterWait.append(r);
            return;
        }
        startWithSlot(hw, r);
    }

    static void startWithSlot(H* hw, R* r)
    {
        if (r->head.kind == KindCommand)
            L::post(hw, r);
        else
            L::startInChip(hw, r);
    }

    // Normalises a finished request's class and code.
    static void normalise(R* r) { settleCompletionClass(r); }

    static bool resetEnded(R const* r)
    {
        return r->head.completionClass == ClassTerminated
            && (r->head.completionCode == CodeBusReset || r->head.completionCode == CodeResetSeen
                || r->head.completionCode == CodeRecovery || r->head.completionCode == CodeErrorEvent);
    }

    // The chip is done with a request. A reset path that ends every request
    // in the chip returns the slots to the store instead of handing them on:
    // the chip's queues are emptied next.
    static void finishRequest(H* hw, R* r, bool handOnSlot = true)
    {
        uint8_t const slot = r->head.slot;
        if (slot != noSlot && slot < hw->requestSlotCount && hw->slotTable[slot] == r)
            hw->slotTable[slot] = listEnd<R>();
        r->head.slot = noSlot;
        if (!resetEnded(r))
            normalise(r);
        if (r->head.kind == KindCommand) {
            if (r->head.completionClass != ClassGood)
                applyHolds(r);
            if (slot != noSlot)
                handOnSlot ? handOn(hw, slot) : L::returnSlot(hw, slot);
            account(hw, r);
        } else {
            if (slot != noSlot)
                handOnSlot ? handOn(hw, slot) : L::returnSlot(hw, slot);
            if (r->head.kind == KindDeviceReset)
                deviceResetDone(hw, r);
        }
        ringPush(hw, r);
    }

    static void applyHolds(R* r)
    {
        Queue* q = L::queueOf(r);
        if (!q)
            return;
        uint32_t bits = 0;
        if (r->head.scsiStatus == ScsiQueueFull)
            bits = HoldQueueFull | HoldCheck;
        else if (r->head.scsiStatus == ScsiBusy || r->head.flags & ReqHoldOnError)
            bits = HoldCheck;
        if (bits)
            q->hold(bits);
    }

    // A freed slot goes to a waiting request or back to the store.
    static void handOn(H* hw, uint8_t slot)
    {
        R* w = L::dequeueWaiting(hw, slot);
        if (!w) {
            L::returnSlot(hw, slot);
            return;
        }
        w->head.slot = slot;
        startWithSlot(hw, w);
    }

    static void account(H* hw, R* r)
    {
        Queue* q = L::queueOf(r);
        if (!q || q->accepted == 0)
            return;
        uint32_t const old = q->accepted--;
        if (q->holdBits) {
            if (!L::targetInChip(hw, q) && (q->holdBits & HoldQueueFull)) {
                if (q->savedLimitB > 1)
                    q->savedLimitB /= 2;
                q->release(HoldQueueFull);
                restartTarget(hw, q, r->head.flags);
            }
            return;
        }
        if (old - 1 >= q->limitFor(r->head.flags) && !q->wait.empty())
            takeSlotAndStart(hw, q->wait.popHead());
    }

    static void restartTarget(H* hw, Queue* q, uint16_t flags)
    {
        if (q->holdBits)
            return;
        uint32_t const limit = q->limitFor(flags);
        for (uint32_t i = 0; i < limit && !q->wait.empty(); ++i)
            takeSlotAndStart(hw, q->wait.popHead());
    }

    static void deviceResetDone(H* hw, R* r)
    {
        Queue* q = L::queueOf(r);
        L::resetTargetSetting(r);
        if (!q)
            return;
        if (q->resetsInProgress)
            --q->resetsInProgress;
        if (q->resetsInProgress == 0 && q->release(HoldDeviceReset))
            restartTarget(hw, q, 0);
    }

    // A request that never reached the chip.
    static void failRequest(H* hw, R* r, uint8_t code)
    {
        r->head.completionClass = ClassTerminated;
        r->head.completionCode = code;
        r->head.slot = noSlot;
        if (r->head.kind == KindCommand) {
            Queue* q = L::queueOf(r);
            if (q && q->accepted)
                --q->accepted;
        }
        ringPush(hw, r);
    }

    static void flushAdapterWaitList(H* hw, uint8_t code)
    {
        for (uint32_t n = 0; n < listWalkMax && !hw->adapterWait.empty(); ++n)
            failRequest(hw, hw->adapterWait.popHead(), code);
    }

    static void flushTargetWaitLists(H* hw, uint8_t code)
    {
        for (Queue& q : hw->targetQueues)
            for (uint32_t n = 0; n < listWalkMax && !q.wait.empty(); ++n)
                failRequest(hw, q.wait.popHead(), code);
    }

    // Fails the target's requests on the adapter wait list and its own list.
    static void flushTargetRequests(H* hw, Queue* q, uint8_t code, R const* keep = nullptr)
    {
        auto ofTarget = [q, keep](R* r) { return r != keep && L::queueOf(r) == q; };
        for (uint32_t n = 0; n < listWalkMax; ++n) {
            R* r = hw->adapterWait.takeFirst(ofTarget);
            if (!r)
                break;
            failRequest(hw, r, code);
        }
        for (uint32_t n = 0; n < listWalkMax && !q->wait.empty(); ++n)
            failRequest(hw, q->wait.popHead(), code);
    }

    // queueIob's kinds 1 to 9.
    static void startInternal(R* r)
    {
        H* hw = L::hardwareOf(r);
        clearResult(r);
        r->head.slot = noSlot;
        switch (r->head.kind) {
        case KindAbort: {
            R* victim = reinterpret_cast<R*>(r->head.owner);
            Queue* q = L::queueOf(victim);
            if (hw->adapterWait.remove(victim) || (q && q->wait.remove(victim))) {
                failRequest(hw, victim, CodeAbort);
                r->head.completionClass = ClassGood;
            } else {
                L::abortInChip(hw, r);
            }
            ringPush(hw, r);
            break;
        }
        case KindBusReset:
            for (Queue& q : hw->targetQueues)
                q.hold(HoldAdapter);
            flushAdapterWaitList(hw, CodeBusReset);
            flushTargetWaitLists(hw, CodeBusReset);
            L::busReset(hw, r);
            if (r->head.completionClass == ClassNone)
                r->head.completionClass = ClassGood;
            ringPush(hw, r);
            for (Queue& q : hw->targetQueues)
                if (q.release(HoldAdapter))
                    restartTarget(hw, &q, 0);
            break;
        case KindDeviceReset: {
            Queue* q = L::queueOf(r);
            if (q->resetsInProgress == 0)
                q->hold(HoldDeviceReset);
            flushTargetRequests(hw, q, CodeDeviceReset, r);
            ++q->resetsInProgress;
            ++q->resetsIssued;
            takeSlotAndStart(hw, r);
            break;
        }
        case KindRescan:
            L::prepareRescan(hw);
            r->head.completionClass = ClassGood;
            ringPush(hw, r);
            break;
        case KindAbortTarget: {
            Queue* q = L::queueOf(r);
            if (q->abortsInProgress == 0)
                q->hold(HoldTargetAbort);
            flushTargetRequests(hw, q, CodeAbort, r);
            ++q->abortsInProgress;
            L::terminateTarget(hw, r);
            r->head.completionClass = ClassGood;
            ringPush(hw, r);
            if (--q->abortsInProgress == 0 && q->release(HoldTargetAbort))
                restartTarget(hw, q, 0);
            break;
        }
        case KindReleaseQueue: {
            Queue* q = L::queueOf(r);
            if (q->release(HoldCheck))
                restartTarget(hw, q, r->head.flags);
            r->head.completionClass = ClassGood;
            ringPush(hw, r);
            break;
        }
        default: // KindNoOp
            r->head.completionClass = ClassGood;
            ringPush(hw, r);
            break;
        }
    }

    static void deliverOne(H* hw)
    {
        if (R* r = L::popDone(hw))
            deliver(hw, r);
    }

    // Hands the finished requests to their IoBlocks; a callback may queue
    // again, so the queue is read afresh each time.
    static void deliverCompletions(H* hw)
    {
        for (uint32_t n = 0; n < listWalkMax; ++n) {
            R* r = L::popDone(hw);
            if (!r)
                break;
            deliver(hw, r);
        }
    }

    static void writeOutcome(IoBlockView& io, R const* r)
    {
        Outcome o = L::outcomeOf(r);
        o.senseAsked = io.get(IoField::Options) & OptionAutoSense;
        o.senseLength = io.get(IoField::SenseLength);
        StatusWords const w = L::translate(o);
        if (w.setStatus)
            io.set(IoField::Status, w.status);
        if (w.setResidual)
            io.set(IoField::Residual, w.residual);
        if (w.setSenseCount)
            io.set(IoField::SenseReceived, w.senseCount);
    }

    static void deliver(H* hw, R* r)
    {
        IoBlockView io = L::ioView(r);
        switch (io.get(IoField::Function)) {
        case FnCommand:
        case FnAbort:
        case FnAbortTarget:
        case FnReleaseQueue:
            writeOutcome(io, r);
            break;
        case FnReset:
            if (r->head.kind == KindBusReset)
                L::noteBusReset(io, r);
            writeOutcome(io, r);
            break;
        case FnRescan:
            L::startScan(hw, r);
            return;
        case FnAdapterCheck:
        case FnAbort2:
            if (L::statusForChecks)
                writeOutcome(io, r);
            break;
        default:
            io.set(IoField::Status, StNotDefined);
            break;
        }
        IoCompletion const done = reinterpret_cast<IoCompletion>(uintptr_t(io.get(IoField::Completion)));
        if (done)
            done(io.block());
    }
};

// The finished requests of a layer that keeps them in a ring of N entries.
template <class R, class H> struct QueueTraitsBase {
    static bool doneFull(H* hw) { return (hw->ringWrite + 1u) % hw->requestSlotCount == hw->ringRead; }
    static void pushDone(H* hw, R* r)
    {
        hw->completionRing[hw->ringWrite] = r;
        hw->ringWrite = uint8_t((hw->ringWrite + 1u) % hw->requestSlotCount);
    }
    static R* popDone(H* hw)
    {
        if (hw->ringRead == hw->ringWrite)
            return nullptr;
        R* r = hw->completionRing[hw->ringRead];
        hw->ringRead = uint8_t((hw->ringRead + 1u) % hw->requestSlotCount);
        return r;
    }

    static Outcome outcomeOf(R const* r)
    {
        Outcome o = {};
        o.completionClass = r->head.completionClass;
        o.completionCode = r->head.completionCode;
        o.scsiStatus = r->head.scsiStatus;
        o.senseReceived = r->senseReceived;
        o.residual = r->residual;
        return o;
    }
    static StatusWords translate(Outcome const& o) { return translateOutcome(o); }
    // The handle of the request that was on the bus, in the sense-buffer word.
    static void noteBusReset(IoBlockView& io, R* r)
    {
        if (r->senseAddress)
            io.set(IoField::SenseBuffer, r->senseAddress);
    }
    static constexpr bool statusForChecks = false;
};

// The finished requests in a list linked through the requests (Hardware:
// WaitList<R> completed); it is never full.
template <class R, class H> struct DoneList {
    static bool doneFull(H*) { return false; }
    static void pushDone(H* hw, R* r) { hw->completed.append(r); }
    static R* popDone(H* hw) { return hw->completed.popHead(); }
};

}
