#pragma once

// The small routines the message phases share: the settings a target may use
// now, answers to a negotiation the target started, message bytes read and
// sent by hand, and the record routines that put a request back first or
// abort it wherever it is.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Record slot 12: the transfer settings target t may use now.
void limitTransfer(Chip const& chip, uint8_t target, TransferSettings* out);
void answerWdtr(Chip const& chip, IoRequest* r);
void answerSdtr(Chip const& chip, IoRequest* r);
// Reads n message bytes into r's buffer, the last one left unacknowledged:
// the count read, or PhaseNone after a recovery. A count the buffer cannot
// hold reads nothing and gives 0.
uint8_t readMessageBytes(Chip const& chip, IoRequest* r, uint8_t n);
// 0, or PhaseNone after a recovery (which ended the request).
uint8_t sendMessageByte(Chip const& chip, IoRequest* r, uint8_t message);
uint8_t endMessageExchange(Chip const& chip, IoRequest* r);
uint8_t sendFinalMessageByte(Chip const& chip, IoRequest* r);
// Record slot 15.
void abortActiveRequest(Chip const& chip, IoRequest* r, uint8_t reason);
// Record slot 33: r's block is the selected page.
void requeueAtFront(Chip const& chip, IoRequest* r);

}
