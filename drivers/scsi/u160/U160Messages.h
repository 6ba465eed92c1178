#pragma once

// The message phases the sequencer program leaves to the host: the handlers of
// sequencer codes 0x00 (message out), 0x20 (a prepared message waits), 0x40
// (a message-in byte) and 0x70 (an extended message); message bytes sent and
// read by hand; the transfer negotiation by WDTR, SDTR and PPR in both
// directions; and the per-target suspension of negotiation. Everything here
// runs with the sequencer paused unless said.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Request messageState: the layer's message sent and awaiting the target's
// answer (1, 2, 5), or the layer's answer built and waiting for message out
// (3, 4, 6).
enum MessageState : uint8_t {
    MessageNone = 0,
    MessageWdtrSent = 1,
    MessageSdtrSent = 2,
    MessageWdtrAnswer = 3,
    MessageSdtrAnswer = 4,
    MessagePprSent = 5,
    MessagePprAnswer = 6,
};

// The bytes of a whole message in the buffer: 0x01, length, code, parameters.
constexpr uint8_t wdtrBytes = 4;
constexpr uint8_t sdtrBytes = 5;
constexpr uint8_t pprBytes = 8;

// The most bytes one message takes: 0x01, the length (0 for 256), 256 bytes.
constexpr uint32_t messageBytesMax = 258;

// Answered by the send and read routines when the bus failed (after a recovery).
constexpr uint8_t messageBusFailed = 0xFF;

// Recovery reasons of refusing a message (recorded, not acted on).
enum RejectRecovery : uint8_t {
    RecoverRejectPhase = 0x28, // no message out after the target's bytes
    RecoverRejectRequest = 0x29, // no REQ after MESSAGE REJECT
};

// Sequencer code 0x00: the target went to message out for a negotiation.
void handleMessageOutRequest(Hw* hw, Req* r);
// Sequencer code 0x20: sends the prepared answer or the pending message byte.
void sendPendingMessage(Hw* hw, Req* r);
// Sequencer code 0x40: a message-in byte the program does not take.
void handleUnexpectedMessageIn(Hw* hw, Req* r);
// Sequencer code 0x70: the extended message whose length the program holds.
void handleExtendedMessage(Hw* hw, Req* r);

// Sends the first n bytes of the message buffer in message out (attention
// dropped before the last): 0 when sent or when the phase changed early,
// messageBusFailed after a recovery.
uint8_t sendMessageBytes(Hw* hw, Req* r, uint32_t n);
// Reads up to n message-in bytes into the buffer, the last one left
// unacknowledged: the count read, or messageBusFailed after a recovery. A
// count the buffer cannot hold reads nothing and answers 0.
uint8_t readMessageBytes(Hw* hw, Req* r, uint8_t n);

// The layer's own negotiation messages.
uint8_t sendWdtr(Hw* hw, Req* r);
uint8_t sendSdtr(Hw* hw, Req* r, uint8_t offset);
uint8_t sendPpr(Hw* hw, Req* r);
void negotiateWideThenSync(Hw* hw, Req* r);

// The target's answers to the layer's messages.
void acceptWdtrAnswer(Hw* hw, Req* r);
void acceptSdtrAnswer(Hw* hw, Req* r);
void acceptPprAnswer(Hw* hw, Req* r);
// Negotiations the target started: the answer is built in the buffer.
void answerTargetWdtr(Hw* hw, Req* r);
void answerTargetSdtr(Hw* hw, Req* r);
void answerTargetPpr(Hw* hw, Req* r);

// ModeTable slot 25: refuses the message the target is sending with MESSAGE
// REJECT and restarts the program where the mode continues after one.
void rejectMessage(Hw* hw);

// Negotiation held off and let go for a target with no request in the chip;
// run on the caller's thread, pausing the sequencer on variant 1.
void suspendNegotiation(TargetUnit* unit);
void resumeNegotiation(TargetUnit* unit);

}
