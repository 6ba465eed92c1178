#pragma once

// Interrupt detection and handling of the U160 layer: irqPending counts the
// new completion-ring entries and latches the chip's interrupt causes;
// handleIrq drains the ring, runs the interrupt loop over the sequencer, SCSI
// and break interrupts, then delivers the finished requests. Also the
// request-side routines that put a request into the chip or take it out.

#include "drivers/scsi/u160/U160Handlers.h"

namespace U160 {

// The cancel reason of an abort.
constexpr uint8_t cancelAbort = 4;

// The interrupt loop gives up and recovers on this pass.
constexpr uint32_t interruptPassesMax = 10;
// Ring drains of one interrupt before the rest is left to the next one.
constexpr uint32_t ringRoundsMax = 8;

// The routines handleIrq hands its work to: the exception, message and
// recovery handlers, and the queue layer's finish and delivery. `req` is null
// when no request is known.
struct IrqRoutines {
    void (*messageOutRequest)(Hw*, Req*); // code 0x00
    void (*restorePointers)(Hw*, Req*); // 0x10
    void (*sendPendingMessage)(Hw*, Req*); // 0x20
    void (*dataResidual)(Hw*, Req*); // 0x30
    void (*unexpectedMessageIn)(Hw*, Req*); // 0x40
    void (*statusPhase)(Hw*, Req*); // 0x50
    void (*extendedMessage)(Hw*, Req*); // 0x70
    void (*noRequest)(Hw*, Req*); // 0x80, 0x90
    void (*seqBreak)(Hw*, Req*); // 0xA0, 0xB0 and the break interrupt
    void (*selectionTimeout)(Hw*, Req*);
    void (*unexpectedBusFree)(Hw*, Req*);
    void (*parityError)(Hw*, Req*);
    void (*busReset)(Hw*); // register 0x0C bit 0x20
    void (*busEvent)(Hw*); // register 0x0B bit 0x08
    void (*recover)(Hw*, uint8_t reason);
    void (*finish)(Hw*, Req*); // a request the ring reports done
    void (*deliver)(Hw*); // the completed list to the IoBlocks
};
extern IrqRoutines const layerRoutines;

// irqPending: non-zero when the adapter has something to handle.
uint8_t interruptPending(Hw* hw);
// handleIrq.
void handleInterrupt(Hw* hw, IrqRoutines const& routines = layerRoutines);

// A command with its slot: into the slot table and the chip.
void issueRequest(Hw* hw, Req* r);
// An internal request's chip side by kind; the queue layer completes it.
void runSpecialRequest(Hw* hw, Req* r);
// Kind 1: takes the request it names out of the chip; its class and code say
// how that went.
void abortOneRequest(Hw* hw, Req* r);
// Kind 7: takes every request of its target out of the chip.
void abortAllOfTarget(Hw* hw, Req* r);

// Stage 3 of handleIrq: every request on the completed list gets its IoBlock
// status and its completion callback.
void deliverCompleted(Hw* hw);

bool slotsAllFree(Hw* hw);
bool targetHasNoRequest(Hw* hw, uint8_t target);
// 1 when every slot is free, else 2.
uint32_t adapterActivity(Hw* hw);

}
