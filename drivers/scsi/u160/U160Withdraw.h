#pragma once

// The mode routines that take a request back before it starts, check the
// mode-0 program's entries before a restart, build a target reset that goes
// first, count the bytes a request did not move, and give a target's queued
// requests back to its queue.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Slot 39: a request whose selection has not started comes off the selection
// or new-request queue; its state becomes StateCannotStop (1) when it did.
void removeRequestSlots(Hw* hw, Req* r); // modes 0, 4, 6
void removeRequestQueue(Hw* hw, Req* r); // modes 3, 5, 7
// Modes 3, 5, 7: unlinks the request's block from the new-request queue; true
// when it was there (it then has class Terminated and `code`).
bool unlinkQueuedBlock(Hw* hw, Req* r, uint8_t code);

// Slot 40 (mode 0).
void checkRepeatedEntries(Hw* hw);

// Slot 41: a block carrying BUS DEVICE RESET to the request's target, held
// back (StateResetWaiting) until the sequencer stops for the host.
void startBreakRequest(Hw* hw, Req* r);

// Slot 42: the bytes the request on the bus did not move.
uint32_t computeResidual(Hw* hw, Req* r);

// Slot 47 (modes 3-7): every command of the request's target that the chip
// holds but has not started goes back to the front of the target's queue,
// before those that waited for a slot; its slot is freed through slot 54. The
// queue is left held with HoldRecall for the caller to release.
void abortTargetRequests(Hw* hw, Req* r);

}
