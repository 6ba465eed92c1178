#pragma once

// Requests of the U160 layer: the command-block builders of the modes, the
// slot pool's take and return, the layer's status table, and the queue traits
// that bind the shared request life cycle to this layer.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// IoBlock statuses of this layer beyond the shared ones.
enum : uint32_t {
    StMessageRejected = 0x21, // the target rejected a message the request needed
    StErrorEvent = 0x4B,
    StBusResetFailed = 0x86,
};

// The builders (AdapterBlock::buildCommandBlock); each fills the command block
// of the request's slot descriptor.
void buildCommandBlockMode0(RequestBlock* r, AdapterBlock* adapter);
void buildCommandBlockMode3(RequestBlock* r, AdapterBlock* adapter);
void buildCommandBlockModes46(RequestBlock* r, AdapterBlock* adapter);
void buildCommandBlockModes57(RequestBlock* r, AdapterBlock* adapter);
// The builder of a mode; null for an index that names no mode.
Builder builderFor(uint8_t mode);

// Runs the adapter's builder on the request's slot: the first step of
// `postRequest` (ModeTable slot 2).
void buildCommand(Hw* hw, Req* r);

// ModeTable slots 53 and 54: a slot is taken from the free list only while two
// or more are free, so one always stays in reserve (noSlot otherwise); a
// released slot goes to the list's tail.
uint8_t assignSlot(Hw* hw, Req* r);
void releaseSlot(Hw* hw, Req* r);

// The shared status table with this layer's additions.
ChipLayer::StatusWords translateStatus(ChipLayer::Outcome const& o);

// The chip side of the life cycle (the interrupt handling's): a command that
// holds a slot, an internal kind in the chip, and the abort paths. None of them
// completes the request it is given; the life cycle does.
void issueRequest(Hw* hw, Req* r);
void runSpecialRequest(Hw* hw, Req* r);
void abortOneRequest(Hw* hw, Req* r);
void abortAllOfTarget(Hw* hw, Req* r);

struct QueueTraits : ChipLayer::DoneList<RequestBlock, HardwareState> {
    using Request = RequestBlock;
    using Hardware = HardwareState;
    using Unit = TargetUnit;
    static TargetQueue* queueOf(Request* r);
    static Hardware* hardwareOf(Request* r) { return U160::hardwareOf(r); }
    static uint8_t takeSlot(Hardware* hw, Request* r);
    static void returnSlot(Hardware* hw, uint8_t slot);
    static Request* dequeueWaiting(Hardware* hw, uint8_t slot);
    static void post(Hardware* hw, Request* r) { issueRequest(hw, r); }
    static void startInChip(Hardware* hw, Request* r) { runSpecialRequest(hw, r); }
    static bool targetInChip(Hardware* hw, TargetQueue* q);
    static void resetTargetSetting(Request* r);
    static void abortInChip(Hardware* hw, Request* r) { abortOneRequest(hw, r); }
    static void busReset(Hardware* hw, Request* r);
    static void terminateTarget(Hardware* hw, Request* r) { abortAllOfTarget(hw, r); }
    static void prepareRescan(Hardware* hw);
    static IoBlockView ioView(Request* r) { return U160::ioView(r->ioBlock); }
    static void startScan(Hardware* hw, Request* r);

    static ChipLayer::Outcome outcomeOf(Request const* r);
    static ChipLayer::StatusWords translate(ChipLayer::Outcome const& o) { return translateStatus(o); }
    // Writes the handle of the request that was on the bus through the
    // pointer the IoBlock's sense-buffer word holds.
    static void noteBusReset(IoBlockView& io, Request* r);
    static constexpr bool statusForChecks = true;
};
using Queues = ChipLayer::RequestQueues<QueueTraits>;

}
