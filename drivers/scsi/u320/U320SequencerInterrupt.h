#pragma once

// The sequencer's interrupt codes: the program stops itself with a code in
// register 2 when it meets what it leaves to the host (a status byte, a
// residual, an unexpected message, a block it cannot match). One routine per
// code; the message and negotiation codes have routines of their own.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// The routine of the code in register 2, with r the request of the block the
// interrupted mode worked on (null when there is none). The exception loop
// acknowledges the interrupt afterwards.
void sequencerInterrupt(Chip const& chip, IoRequest* r);

// Code 1: the target went to message in during a data transfer.
void handleDataPhaseMessage(Chip const& chip, IoRequest* r);
// Codes 3 and 0x10: the transfer ended before the data list was used up.
void handleResidual(Chip const& chip, IoRequest* r);
// Code 5: the target sent a status byte other than GOOD.
void handleStatus(Chip const& chip, IoRequest* r);
// Code 5 for a packetized target: the status arrives as an information unit.
void handleStatusPacketized(Chip const& chip, IoRequest* r);
// Codes 8 and 9, and every code whose block has no request.
void handleMissingRequest(Chip const& chip, IoRequest* r);
// Record slot 18: takes r's block out of a selection or the chip's queues.
void cancelSelection(Chip const& chip, IoRequest* r);

// Reasons these routines ask the adapter recovery with.
enum SequencerRecoverReason : uint8_t {
    RecoverAdapterCode = 0x01, // the program reported an adapter error
    RecoverUnknownCode = 0x02,
    RecoverResidualStop = 0x05, // a data channel did not stop for the residual
    RecoverNotMessageIn = 0x06,
    RecoverNoMessageOut = 0x07,
    RecoverNoRequest = 0x09,
    RecoverMissingRequest = 0x0A,
    RecoverStatusChannel = 0x1F, // the channel did not finish before the status
    RecoverStatusStop = 0x20,
    RecoverMessageStop = 0x23,
    RecoverAbortSent = 0x24,
    RecoverPacketizedResidual = 0x3F,
    RecoverStatusUnit = 0x42,
};

// Message-in bytes the abort of a task takes before the target must go to
// message out.
constexpr uint32_t messageInBytesMax = 256;

}
