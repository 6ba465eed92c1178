#pragma once

// Requests of the 78xx layer: the command-block builders of both modes, the
// mode routines that post, take back and finish requests, the free-slot stores,
// the sense fetch, aborts and resets, and the queue traits that bind the
// shared request life cycle to this layer.

#include "drivers/scsi/78xx/Chip78xxModes.h"

namespace Chip78xx {

void buildCommandBlock64(RequestBlock* r, AdapterBlock* adapter);
void buildCommandBlock32(RequestBlock* r, AdapterBlock* adapter);

// Posting a request that holds a slot: slot table, block address, build, post.
void postRequest(Hw* hw, Req* r);
// A device reset that holds a slot.
void startDeviceReset(Hw* hw, Req* r);

void abortInChip(Hw* hw, Req* abort);
void terminateTarget(Hw* hw, Req* op);
void busReset(Hw* hw, Req* op);
// Asserts the reset line and lets the bus settle.
void driveBusReset(Hw* hw);
// Ends every request in the chip with class 2 and the code.
void endRequestsInChip(Hw* hw, uint8_t code);
void resetSetting(Hw* hw, uint8_t target);
// Requests wait or hold a slot.
bool adapterBusy(Hw* hw);
// Asks the sequencer for attention to a flagged request.
void askAttention(Hw* hw);

struct QueueTraits : ChipLayer::QueueTraitsBase<RequestBlock, HardwareState> {
    using Request = RequestBlock;
    using Hardware = HardwareState;
    using Unit = TargetUnit;
    static TargetQueue* queueOf(Request* r);
    static Hardware* hardwareOf(Request* r) { return ChipLayer::ownerHardware<QueueTraits>(r); }
    static uint8_t takeSlot(Hardware* hw, Request* r) { return hw->modeTable->takeSlot(hw, r); }
    static void returnSlot(Hardware* hw, uint8_t slot) { hw->modeTable->returnSlot(hw, slot); }
    static Request* dequeueWaiting(Hardware* hw, uint8_t slot) { return hw->modeTable->dequeueWaiting(hw, slot); }
    static void post(Hardware* hw, Request* r) { postRequest(hw, r); }
    static void startInChip(Hardware* hw, Request* r) { startDeviceReset(hw, r); }
    static bool targetInChip(Hardware* hw, TargetQueue* q);
    static void resetTargetSetting(Request* r);
    static void abortInChip(Hardware* hw, Request* r) { Chip78xx::abortInChip(hw, r); }
    static void busReset(Hardware* hw, Request* r) { Chip78xx::busReset(hw, r); }
    static void terminateTarget(Hardware* hw, Request* r) { Chip78xx::terminateTarget(hw, r); }
    static void prepareRescan(Hardware* hw);
    static IoBlockView ioView(Request* r) { return Chip78xx::ioView(r->ioBlock); }
    static void startScan(Hardware* hw, Request* r);
};
using Queues = ChipLayer::RequestQueues<QueueTraits>;

// The hardware a request belongs to, and its target unit (null for the
// adapter's and the abort's kinds).
inline HardwareState* hardwareOf(RequestBlock* r)
{
    return QueueTraits::hardwareOf(r);
}
inline TargetUnit* targetOf(RequestBlock* r)
{
    return ChipLayer::ownerUnit<QueueTraits>(r);
}

}
