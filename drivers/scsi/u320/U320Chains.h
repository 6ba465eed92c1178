#pragma once

// The chip's waiting queue and target chains, edited through the page window
// while the sequencer is paused: a block put first, moved to the front of its
// target, taken out, a target moved on after its block left; the busy bytes of
// untagged work; the retirement of a reset target's other requests and the
// withdrawal of all of a target's blocks from the chip and the host chain.
// Every routine but clearBusyTable puts the page registers and the mode
// pointer back as found.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Recovery states the chain routines and the aborts set.
enum : uint8_t {
    RecoveryAbortMessage = 5, // an abort message block for the request is queued in the chip
    RecoveryMovedToFront = 6,
    RecoveryAbortTask = 8, // an ABORT TASK block for the request is queued in the chip
};

// r's block (already in its page) goes first into the waiting queue; a
// selection of another block of r's target is cancelled for a sense block.
void insertFront(Chip const& chip, IoRequest* r);
// r, the last block of its target's chain, becomes its first.
void moveToFront(Chip const& chip, IoRequest* r);
// Takes r's block out of the waiting queue or its target's chain: 1 when it
// was there (r terminated with the reason, retired when complete is set).
uint8_t removeQueued(Chip const& chip, IoRequest* r, uint8_t reason, uint8_t complete);
// r's block left the chip's lists: the next block of its target waits for
// selection.
void advanceTargetChain(Chip const& chip, IoRequest* r);
// Retires every other request of a reset target (of the reset LUN).
void retireSiblings(Chip const& chip, IoRequest* r);
// Takes every block of r's target back from the chip's lists and the host
// chain; the requests go back into their target queue.
void withdrawTarget(Chip const& chip, IoRequest* r, uint32_t code);

// Record routines.
void releaseBusyEntry(Chip const& chip, IoRequest* r); // slot 4
void startSenseBlock(Chip const& chip, IoRequest* r); // slot 5, r's page selected in mode 0x33
void clearBusyTable(Chip const& chip); // slot 6
void withdrawTargetForReset(Chip const& chip, IoRequest* r); // slot 28
void abortWithMessage(Chip const& chip, IoRequest* r); // slot 16
void abortPacketized(Chip const& chip, IoRequest* r); // slot 17
// Slot 31: marks the first block of the target in the waiting queue to
// negotiate (when the target wants it): 1 when a block was marked.
uint8_t markQueuedForNegotiation(Chip const& chip, uint8_t target);
// Slot 32: marks the target's blocks the chip has yet to fetch from the host
// chain, from the next one on.
void markHostChainForNegotiation(Chip const& chip, uint8_t target);

// withdrawTarget codes: the recovery step it takes first.
enum : uint32_t { WithdrawForRecovery = RecoveryWithdraw, WithdrawForReset = RecoveryWithdrawAgain };

}
