#pragma once

// The SCSI bus conditions of the interrupt entry's exception loop (a selection
// time-out, a parity error, an unexpected bus free, the error-status
// registers) and the program's breakpoint stops. Each routine lets the
// sequencer go on with the condition cleared, ends the request concerned with
// its reason, or recovers the adapter. r is the request the loop found for the
// condition, null for none.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Adapter recovery reasons of the bus conditions.
enum BusRecoverReason : uint8_t {
    RecoverPhase = 0x03, // a phase condition
    RecoverSelectionOrphan = 0x0B, // a selection time-out without a request
    RecoverParityOrphan = 0x0C,
    RecoverParityLost = 0x0D, // the target never asked for the error message
    RecoverBreakpointOrphan = 0x0E,
    RecoverErrorStatus = 0x2C,
    RecoverDrainFailed = 0x2D,
    RecoverDetailOrphan = 0x38,
    RecoverDetailNoMessageOut = 0x39,
    RecoverDetailAcknowledge = 0x3A,
    RecoverBusFreeNoChannel = 0x3B,
    RecoverDetailBusHeld = 0x40,
    RecoverAbortBusHeld = 0x41,
    RecoverParityEarly = 0x43,
    RecoverAbortNoMessageOut = 0x44,
    RecoverErrorCOrphan = 0x45,
    RecoverErrorFOrphan = 0x46,
    RecoverErrorFNoMessageOut = 0x47,
    RecoverDetailKindC = 0x49,
    RecoverDetailNoChannel = 0x4A,
    RecoverDetailKindB = 0x4B,
    RecoverDetailKindA = 0x4C,
    RecoverDetailLevel = 0x4D,
    RecoverChannelStop = 0x50,
};

// The SCSI interrupt: serves the first bus condition of `events` (register
// 0x4C as the loop read it) and of the error-status registers.
void handleScsiInterrupt(Chip const& chip, IoRequest* r, uint8_t events);

void handleSelectionTimeout(Chip const& chip, IoRequest* r);
void handleParityError(Chip const& chip, IoRequest* r);
void handleErrorDetail(Chip const& chip, IoRequest* r);
void handleBusFree(Chip const& chip, IoRequest* r);
void handleErrorStatusC(Chip const& chip, IoRequest* r);
void handleErrorStatusF(Chip const& chip, IoRequest* r);
void handleBreakpoint(Chip const& chip, IoRequest* r);

// The message that aborts r: ABORT TASK for a tagged request that goes out
// with its tag, else ABORT TASK SET.
uint8_t abortMessage(IoRequest const* r);

// The request of the current data channel's block; null for none.
IoRequest* currentChannelRequest(Chip const& chip);

// The request of the block a mode's index-register pair names (the mode is
// selected for the read and left selected); null for none.
IoRequest* requestOfMode(Chip const& chip, uint8_t mode);

}
