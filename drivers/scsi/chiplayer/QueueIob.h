#pragma once

// queueIob, the same for every chip layer: the IoBlock's handle names an
// adapter or a target block, its function a command or an internal kind of
// the request life cycle; what cannot be served completes at once. A layer
// supplies its blocks through a traits type L:
//
//   using Adapter, Target, Request, Hardware, Queues;
//   static uint32_t targetTagged()                      the target block's tagged-queuing flag
//   static IoBlockView ioView(IoBlock*)
//   static Request* requestOf(uint8_t* requestArea)
//   static void prepareCommand(Request*, IoBlockView&)  the command's own words
//   static bool scanOne(Adapter*, Target*, IoBlock*)    function 19; false: not served

#include "drivers/scsi/chiplayer/AdapterEntries.h"
#include "drivers/scsi/chiplayer/RequestQueues.h"

namespace ChipLayer {

// validateTarget's answer for a target without unit 0.
constexpr uint32_t targetAbsent = 2;

template <class L> struct RequestEntry {
    using A = typename L::Adapter;
    using T = typename L::Target;
    using R = typename L::Request;
    using H = typename L::Hardware;

    static void complete(IoBlockView& io, uint32_t status)
    {
        io.set(IoField::Status, status);
        IoCompletion const done = reinterpret_cast<IoCompletion>(uintptr_t(io.get(IoField::Completion)));
        if (done)
            done(io.block());
    }

    static BlockKind handleKind(uint32_t handle)
    {
        return handle ? BlockKind(*reinterpret_cast<uint32_t const*>(uintptr_t(handle))) : BlockKind::Initialization;
    }

    // The live request of an IoBlock the module names, or null.
    static R* liveRequest(uint32_t blockAddress)
    {
        if (!blockAddress)
            return nullptr;
        IoBlock* victim = reinterpret_cast<IoBlock*>(uintptr_t(blockAddress));
        uint32_t const area = L::ioView(victim).get(IoField::ChipArea);
        if (!area)
            return nullptr;
        R* r = L::requestOf(reinterpret_cast<uint8_t*>(uintptr_t(area)));
        return r->ioBlock == victim ? r : nullptr;
    }

    static uint16_t commandFlags(IoBlockView& io, T* tb)
    {
        uint16_t flags = 0;
        if ((tb->flags & L::targetTagged()) && io.get(IoField::TagType) != TagUntagged)
            flags |= ReqTagged;
        if (uint32_t const descriptor = io.get(IoField::TargetOptions)) {
            uint8_t const* d = reinterpret_cast<uint8_t const*>(uintptr_t(descriptor));
            if ((d[5] | d[6] << 8 | d[7] << 16 | uint32_t(d[8]) << 24) == 1)
                flags |= ReqNoDisconnect;
        }
        if (io.get(IoField::Options) & OptionAutoSense)
            flags |= ReqSense;
        if (io.get(IoField::Options) & OptionToChip)
            flags |= ReqHoldOnError;
        return flags;
    }

    static bool requestsWaiting(H* hw)
    {
        if (!hw->adapterWait.empty())
            return true;
        for (auto const& q : hw->targetQueues)
            if (!q.wait.empty())
                return true;
        return false;
    }

    static bool slotsBusy(H* hw)
    {
        for (uint32_t s = 0; s < hw->requestSlotCount; ++s)
            if (hw->slotTable[s] != listEnd<R>())
                return true;
        return false;
    }

    // Requests wait or hold a slot.
    static bool busy(H* hw) { return requestsWaiting(hw) || slotsBusy(hw); }

    // Entry 22: 0 when unit 0 of the target block's target is present, else 2.
    static uint32_t validateTarget(ChipHandle target)
    {
        T* tb = blockOf<T>(target);
        return tb->target < targetsMax && tb->adapter->presentUnits.test(tb->target, 0) ? 0 : targetAbsent;
    }

    // Entry 21: whether the adapter is idle.
    static uint32_t queryIdle(ChipHandle adapter)
    {
        return busy(&blockOf<A>(adapter)->hardware) ? AnswerBusy : AnswerIdle;
    }

    // Entry 23's work: the target block's pair leaves the present and reported
    // maps unless a request of its target waits or holds a slot (false).
    static bool removeUnit(ChipHandle target)
    {
        T* tb = blockOf<T>(target);
        A* a = tb->adapter;
        if (tb->target >= targetsMax || tb->unit >= unitsMax
            || L::Queues::targetBusy(&a->hardware, &a->hardware.targetQueues[tb->target]))
            return false;
        a->presentUnits.clear(tb->target, tb->unit);
        a->reportedUnits.clear(tb->target, tb->unit);
        return true;
    }

    static uint32_t queueIob(IoBlock* block)
    {
        IoBlockView io = L::ioView(block);
        uint32_t const area = io.get(IoField::ChipArea);
        uint32_t const handle = io.get(IoField::Handle);
        BlockKind const kind = handleKind(handle);
        uint32_t const function = io.get(IoField::Function);
        if (!area) {
            complete(io, StNotDefined);
            return 0;
        }
        R* r = L::requestOf(reinterpret_cast<uint8_t*>(uintptr_t(area)));
        r->ioBlock = block;
        r->head.flags = 0;
        r->link = listEnd<R>();
        T* tb = kind == BlockKind::Target ? reinterpret_cast<T*>(uintptr_t(handle)) : nullptr;
        A* a = kind == BlockKind::Adapter ? reinterpret_cast<A*>(uintptr_t(handle)) : tb ? tb->adapter : nullptr;
        if (!a) {
            complete(io, function == FnUnsupported ? StNotSupported : function == FnNothing ? StGood : StBadHandle);
            return 0;
        }
        H* hw = &a->hardware;
        r->head.owner = tb ? static_cast<void*>(&tb->unitRecord) : static_cast<void*>(hw);
        auto internal = [r](uint8_t k) {
            r->head.kind = k;
            L::Queues::startInternal(r);
        };
        switch (function) {
        case FnCommand:
            if (!tb) {
                complete(io, StBadHandle);
                return 0;
            }
            r->head.kind = KindCommand;
            r->head.flags = commandFlags(io, tb);
            L::prepareCommand(r, io);
            L::Queues::startCommand(r);
            break;
        case FnAbort:
        case FnAbort2: {
            R* victim = liveRequest(io.get(IoField::OtherBlock));
            if (!victim || victim == r) {
                complete(io, StNotDefined);
                return 0;
            }
            r->head.owner = victim;
            internal(KindAbort);
            break;
        }
        case FnAbortTarget:
            if (!tb) {
                complete(io, StBadHandle);
                return 0;
            }
            internal(KindAbortTarget);
            break;
        case FnUnsupported:
            complete(io, StNotSupported);
            return 0;
        case FnReset:
            internal(tb ? KindDeviceReset : KindBusReset);
            break;
        case FnAdapterCheck:
        case FnRescan:
            if (tb) {
                complete(io, StBadHandle);
                return 0;
            }
            internal(function == FnRescan ? KindRescan : KindNoOp);
            break;
        case FnNothing:
            complete(io, StGood);
            return 0;
        case FnIdleQuery:
        case FnIdleQuery2:
            complete(io, busy(hw) ? StBusy : StGood);
            return 0;
        case FnReleaseQueue:
            if (!tb) {
                complete(io, StBadHandle);
                return 0;
            }
            internal(KindReleaseQueue);
            break;
        case FnScanOne:
            if (!tb) {
                complete(io, StBadHandle);
                return 0;
            }
            if (!L::scanOne(a, tb, block)) {
                complete(io, StNotDefined);
                return 0;
            }
            break;
        default:
            complete(io, StNotDefined);
            return 0;
        }
        L::Queues::deliverCompletions(hw);
        return 0;
    }
};

}
