#pragma once

// The blocks the U160 and 78xx layers lay out alike around their own hardware
// state: a target's unit record, the target block the module holds, the
// request block's head and its place in a request area, and the adapter's state bits with
// the hold and release events that set them.

#include "drivers/scsi/chiplayer/ChipBlocks.h"

#include <cstddef>
#include <cstdint>

namespace ChipLayer {

// One (target, unit) of the hardware state H, with its target's settings S
// and queue Q.
template <class H, class S, class Q> struct UnitRecord {
    H* hardware;
    uint8_t target;
    uint8_t unit;
    S* settings;
    Q* queue;
};

// The target block of the adapter block A: the module reads its target and
// unit; U is the layer's unit record.
template <class A, class U> struct TargetBlockOf {
    uint32_t kind; // BlockKind::Target
    A* adapter;
    uint32_t target;
    uint32_t unit;
    uint32_t flags; // the layer's targetBlockTagged
    U unitRecord;
};
using AnyUnitRecord = UnitRecord<void, void, void>;
using AnyTargetBlock = TargetBlockOf<void, AnyUnitRecord>;
static_assert(sizeof(AnyUnitRecord) == 16);
static_assert(offsetof(AnyTargetBlock, target) == TargetIdWord * 4);
static_assert(offsetof(AnyTargetBlock, unit) == TargetLunWord * 4);

// The adapter block, the module's handle of one adapter, around the layer's
// hardware state H: with its target block T for the scan, its command-block
// builder B, the memory of its table's categories and the fields O of the
// layer's own.
template <class H, class T, class B, uint32_t categories, class O> struct AdapterBlockOf {
    uint32_t kind; // BlockKind::Adapter
    uint32_t pciId; // device << 16 | vendor
    uint32_t adapterLocation[4]; // 0, bus, device, function
    H hardware;
    uint32_t scanMask;
    uint32_t biosFlags;
    uint32_t firstBiosDrive;
    BiosDrive driveMap[biosDrivesMax];
    uint32_t driveCount;
    MemoryRequirement memoryRequirements[categories];
    OsmCallbacks callbacks;
    OsmAdapterContext* moduleContext;
    RegisterAccess registers;
    uint32_t registerMapping;
    B buildCommandBlock;
    uint8_t unitsPerTarget[targetsMax];
    UnitMap presentUnits;
    UnitMap reportedUnits;
    uint16_t queuingMask;
    uint8_t* ownScanMemory;
    uint8_t* ownIoBlock;
    T ownTargetBlock;
    IoBlock* scanIoBlock;
    uint32_t adapterState;
    // The scan's own position besides the target block's target and unit.
    uint32_t scanRetries;
    uint32_t scanOldDevice;
    uint32_t scanSingle; // the scan probes one (target, unit) pair
    O own;
};
// A layer with no fields of its own in its adapter block.
struct NoOwnFields {};

// The fields every layer's request block begins with, its member `head`.
struct RequestHead {
    void* owner; // TargetUnit, HardwareState, or (KindAbort) the request block to abort
    uint8_t kind; // Kind
    uint8_t completionClass; // Class
    uint8_t completionCode; // Code
    uint8_t scsiStatus;
    uint8_t slot; // NoSlot while the request holds none
    uint16_t flags; // RequestFlag
};
static_assert(offsetof(RequestHead, kind) == 4);
static_assert(offsetof(RequestHead, slot) == 8);
static_assert(offsetof(RequestHead, flags) == 10);
static_assert(sizeof(RequestHead) == 12);

// A request area: room for a long CDB, then the layer's request block.
constexpr uint32_t longCdbBytes = 32;
template <class R> R* requestInArea(uint8_t* requestArea)
{
    return reinterpret_cast<R*>(requestArea + longCdbBytes);
}

// The adapter block A around its hardware state H.
template <class A, class H> A* adapterAround(H* hw)
{
    return reinterpret_cast<A*>(reinterpret_cast<uint8_t*>(hw) - offsetof(A, hardware));
}

// Adapter state bits.
enum AdapterState : uint32_t { StateInitialized = 0x01, StateHeld = 0x02 };

// The event types both layers raise that hold the adapter's queues and
// release them.
enum HoldEventType : uint32_t { EventTypeHold = 6, EventTypeRelease = 7 };

// Tells the module of an event on the adapter block A: hold and release mark
// the adapter held and give the module's hold and release; any other type
// gives the event the layer named.
template <class A> void raiseAdapterEvent(A* a, uint32_t type, uint32_t event)
{
    if (type == EventTypeHold) {
        event = OsmEventHold;
        a->adapterState |= StateHeld;
    } else if (type == EventTypeRelease) {
        event = OsmEventRelease;
        a->adapterState &= ~StateHeld;
    }
    if (a->callbacks.OsmEvent)
        a->callbacks.OsmEvent(a->moduleContext, event, 0);
}

}
