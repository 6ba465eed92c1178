#pragma once

// Taking a request back from the sequencer program: the mode-table routines
// that find a request wherever the program keeps it (new-request queue,
// selection queue and finished list of the even modes, completion ring, the
// block being selected or fetched), end it with a reason or arm an abort
// message for its target, and read or write the queue links of a command
// block. One routine per mode: the template argument is the mode.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Slot 26: at the sequencer's stop for a host request, takes a request in
// state StateAbortDeferred back, or arms an abort message for its target.
template <Mode M> void withdrawRequest(Hw* hw, Req* r);
// Slot 27: ends a request with `reason` (4 an abort the module asked for, 8
// the other requests of a reset target), or defers it to the next stop.
template <Mode M> void cancelRequest(Hw* hw, Req* r, uint8_t reason);
// Slot 28 (modes 0, 4, 6): the finished list.
template <Mode M> bool unlinkFromListA(Hw* hw, Req* r, bool finish);
// Slot 29 (every mode).
bool removeFromCompletionRing(Hw* hw, Req* r);
// Slot 30: the new-request queue; its first two blocks are only marked.
template <Mode M> bool unlinkFromWaitingChain(Hw* hw, Req* r, uint8_t code);
// Slot 31 (modes 0, 4, 6): the selection queue.
template <Mode M> bool unlinkFromListB(Hw* hw, Req* r, uint8_t code, bool finish);
// Slot 32: the abort mark in the request's command block.
template <Mode M> void markCommandBlock(Hw* hw, Req* r);
// Slots 33-36: the queue links of the request's command block in host memory;
// a request without a block reads slotLast and 0.
template <Mode M> uint8_t getNextSlot(Hw* hw, Req* r);
template <Mode M> void setNextSlot(Hw* hw, Req* r, uint8_t slot);
template <Mode M> uint32_t getLink32(Hw* hw, Req* r);
template <Mode M> void setLink32(Hw* hw, Req* r, uint32_t value);

// The message that aborts the request at its target.
uint8_t abortMessageOf(Req const* r);

// Of the sibling routines these use: one request leaves the chip (slot
// emptied, class settled, queued for delivery); a command block is put at the
// head of the program's work.
void finishRequest(Hw* hw, Req* r);
void insertAtSelectionHead(Hw* hw, Req* r);
void insertAtQueueHead(Hw* hw, Req* r);

}
