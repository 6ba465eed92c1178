#pragma once

// The message phases the sequencer leaves to the layer: the transfer
// negotiation with a target (wide, synchronous and parallel-protocol
// messages), the answers to the target's messages and the bytes moved by
// hand over the bus. All of it runs on the interrupt thread with the
// sequencer paused and mode 0x33 selected.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Message states of a request (its message area).
enum MessageState : uint8_t {
    MessageIdle = 0,
    MessageWdtrSent = 1,
    MessageSdtrSent = 2,
    MessageWaits4 = 3,
    MessageWaits5 = 4,
    MessagePprSent = 5,
    MessageWaits8 = 6,
    MessageAfterReject = 8, // a 4-byte message waits; its last byte goes by sendFinalMessageByte
    MessageAnswerAfterReject = 9, // a 5-byte answer waits, the same way
};

// The reasons the adapter recovery is asked for by the message phases.
enum MessageRecoverReason : uint8_t {
    RecoverPprRejectedNoRequest = 0x0F,
    RecoverPprNoRequest = 0x10,
    RecoverWdtrRejectedNoRequest = 0x11,
    RecoverWdtrNoRequest = 0x12,
    RecoverPprReplyNoMessageOut = 0x13,
    RecoverPprReplyNoRequest = 0x14,
    RecoverWdtrReplyNoRequest = 0x15,
    RecoverSdtrRejectedNoRequest = 0x16,
    RecoverSdtrNoRequest = 0x17,
    RecoverSdtrReplyNoMessageOut = 0x18,
    RecoverSdtrReplyNoRequest = 0x19,
    RecoverByteSentNoRequest = 0x1A,
    RecoverReadNoRequest = 0x1B,
    RecoverResidueNoCount = 0x1C,
    RecoverOtherNoMessageOut = 0x1D,
    RecoverExchangeNotReleased = 0x1E,
    RecoverBusFault = 0x27,
    RecoverRejectNoMessageOut = 0x28,
    RecoverRejectNoRequest = 0x29,
    RecoverTargetPprNoMessageOut = 0x2A,
    RecoverTargetPprNoRequest = 0x2B,
    RecoverByteNotReleased = 0x3D,
    RecoverByteNoMessageOut = 0x3E,
};

// adapterFlags2: the target switched to packetized transfers.
constexpr uint16_t adapterFlagPacketized = 0x2000;
// TargetSettings flags.
constexpr uint16_t targetFlagPprRunning = 0x0020;
constexpr uint16_t targetFlagWideAgain = 0x0100;

constexpr uint32_t busRequestPasses = 0x80000;
constexpr uint32_t acknowledgeReadsMax = 0x800000;

// The phase of the target's next request, or PhaseNone when the bus is lost.
uint8_t waitForBusRequest(Chip const& chip);
// Sends the first n bytes of r's message buffer: 0, or PhaseNone when the bus
// was lost (the adapter then recovered).
uint8_t sendMessageBytes(Chip const& chip, IoRequest* r, uint32_t n);
uint8_t sendWdtr(Chip const& chip, IoRequest* r);
uint8_t sendSdtr(Chip const& chip, IoRequest* r);
uint8_t sendPpr(Chip const& chip, IoRequest* r);
void sendWdtrThenSdtr(Chip const& chip, IoRequest* r);
void rejectMessage(Chip const& chip, IoRequest* r);
void handleWdtrReply(Chip const& chip, IoRequest* r);
void handleSdtrReply(Chip const& chip, IoRequest* r);
void handlePprReply(Chip const& chip, IoRequest* r);

// The sequencer interrupt codes of the message phases.
void handleNegotiationStart(Chip const& chip, IoRequest* r); // code 0
void handleMessageOut(Chip const& chip, IoRequest* r); // code 2
void handleMessageIn(Chip const& chip, IoRequest* r); // code 4
void handleExtendedMessageIn(Chip const& chip, IoRequest* r); // code 7
// The handler of one of those codes: false for any other code.
bool handleMessagePhase(Chip const& chip, IoRequest* r, uint8_t code);

}
