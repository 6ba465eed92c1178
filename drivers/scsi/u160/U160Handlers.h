#pragma once

// The U160 layer's exception handlers and bus recovery: what the interrupt
// loop calls for a SCSI interrupt, a sequencer code or a sequencer break, the
// bus reset (seen on the bus, asked for by a request, or driven to recover),
// and the routines that end requests the chip holds.
//
// Every handler runs on the interrupt thread with the sequencer paused; `r` is
// the request the chip names, or null when it names none. A handler that
// cannot go on calls `recoverBusPhase`.

#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Why the bus is recovered; the recovery does the same for every reason.
enum RecoveryReason : uint8_t {
    RecoverWdtrAnswer = 0x15,
    RecoverSdtrReject = 0x16,
    RecoverSdtrAnswer = 0x17,
    RecoverWideResidue = 0x1C,
    RecoverUnexpectedMessage = 0x1D,
    RecoverRingEmptySlot = 0x37,
    RecoverTooManyPasses = 0x38,
    RecoverCode60 = 0x39,
    RecoverUnknownCode = 0x3A,
    RecoverPhaseMismatch = 0x3B,
    RecoverHandler = 0x3C, // a handler found the bus where it cannot go on
};

// The completion code a target that rejected a needed message gets.
constexpr uint8_t codeMessageRejected = 0x71;
// The completion code of a bus reset that failed.
constexpr uint8_t codeBusResetFailed = 0x61;
// Polls of a bus event after an ABORT message.
constexpr uint32_t abortPollMax = 4000;
// Reads of register 0x03 after a message-out byte (no delay between them).
constexpr uint32_t messageOutReadsMax = 0x800000;
// Waits for a bus reset or an unchanged bus to go.
constexpr uint32_t busStuckWaitsMax = 0x8000;

// Adapter events (raiseEvent types) the recovery paths raise, besides hold
// (every queue) and release.
enum EventType : uint32_t {
    EventTypeBusReset = 1, // requests ended by a reset seen on the bus
    EventTypeRecovered = 3, // requests ended by a recovery
    EventTypeErrorBit = 8, // requests ended by the chip's error bit
    EventTypeBusHung = 13,
};
using ChipLayer::EventTypeHold;
using ChipLayer::EventTypeRelease;
// The U160 event rule: types 1, 3, 8 and 13 give event 13 once after a bus
// reset (`resetSeen`), 6 holds the adapter, 7 releases it.
void raiseEvent(Hw* hw, uint32_t type);

// SCSI interrupts (register 0x0C).
void handleSelectionTimeout(Hw* hw, Req* r);
void handleUnexpectedBusFree(Hw* hw, Req* r);
void handleParityError(Hw* hw, Req* r);

// Sequencer codes 0x10, 0x30, 0x50, 0x80/0x90, and 0xA0/0xB0 with the
// sequencer break of the interrupt status.
void handleRestorePointers(Hw* hw, Req* r);
void handleDataResidual(Hw* hw, Req* r);
void handleStatusPhase(Hw* hw, Req* r);
void handleNoRequest(Hw* hw, Req* r);
void handleSeqBreak(Hw* hw, Req* r);

// Sends one message byte in message-out phase and waits for the bus to go
// free, then restarts the sequencer at idle; recovers when it cannot.
void sendMessageAndWaitBusFree(Hw* hw, Req* r, uint8_t message);

// Recovery: a bus reset seen on the bus (register 0x0C bit 0x20), the chip's
// error bit (register 0x0B bit 0x08), and the general recovery. Each ends
// every request in the chip, marks every target for renegotiation and leaves
// the sequencer running at idle.
void recoverBusPhase(Hw* hw, uint8_t reason);
void handleBusReset(Hw* hw);
void resetAfterBusEvent(Hw* hw);
// A bus reset request (kind 2): class 1, or 3 with code 0x61 when it failed.
void performBusReset(Hw* hw, Req* r);

// Ends a request in the chip whose completion code is set: empties its slot,
// settles its class, resets the target's transfer setting for a device reset,
// lowers the count of marked blocks, and hands it to the request queues.
void finishRequest(Hw* hw, Req* r);
void completeWithError(Req* r); // the same for the request's own adapter
// Ends every request of this adapter in the chip with class 2 and the code.
void endRequestsInChip(Hw* hw, uint8_t code);
// Cancels the other requests in the chip for the target of `r`.
void abortTargetSiblings(Hw* hw, Req* r);
// Marks every target for renegotiation after a bus reset.
void renegotiateAll(Hw* hw);

// The request queues' side: a request the chip is done with, and the requests
// that wait for a slot or for their target, ended with class 2 and the code.
void finishInQueues(Hw* hw, Req* r);
void failWaiting(Hw* hw, uint8_t code);

}
