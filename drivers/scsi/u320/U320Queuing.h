#pragma once

// The layer's request entry: an I/O block becomes a control block posted to
// the sequencer, a special request, or an answer at once; the interrupt
// entry's first look; and the status a finished request reports.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// I/O block function codes the layer accepts.
enum IoBlockFunction : uint32_t {
    IoCommand = 0,
    IoAbort = 1,
    IoTargetClear = 2,
    IoFunction3 = 3,
    IoReset = 4,
    IoAdapterCheck = 5,
    IoBusScan = 6,
    IoNoOp = 7,
    IoIdleCheck = 8,
    IoIdleCheck2 = 9,
    IoAbort2 = 10,
    IoRelease = 11,
    IoLunReset = 17,
    IoScanOne = 19,
};

// I/O block status values the layer reports (1 and 0x24 are the module's
// good ones).
enum IoBlockStatus : uint32_t {
    IoGood = StatusGood,
    IoCheckCondition = 0x02, // with automatic sense
    IoCheckConditionNoSense = 0x03,
    IoSenseFailed = 0x05,
    IoOutcome4 = 0x0B,
    IoOutcomeFailed = 0x0C,
    IoInvalid = 0x10,
    IoFunction3Answer = 0x11,
    IoBadHandle = 0x12,
    IoNotIdle = 0x14,
    IoFailed = 0x17,
    IoSelectionTimeout = 0x20,
    IoMessageFailed = 0x21,
    IoBusFree = 0x22,
    IoAborting = 0x23,
    IoGoodResidual = StatusGoodResidual,
    IoBusy = 0x30,
    IoTaskSetFull = 0x31,
    IoReservationConflict = 0x32,
    IoAborted = 0x40,
    IoBusReset = 0x41,
    IoTerminated5 = 0x42,
    IoAdapterEvent1 = 0x43,
    IoTargetReset = 0x45,
    IoAbortNotFound = 0x48,
    IoAbortDeferred = 0x49,
    IoAbortAlreadyDone = 0x4A,
    IoAdapterEvent8 = 0x4B,
    IoLunResetDone = 0x4C,
    IoAdapterEvent3 = 0x50,
    IoOtherStatus = 0x52,
    IoBusResetFailed = 0x86,
    IoAdapterEvent10 = 0x90,
    IoAdapterEvent11 = 0x91,
    IoKeptByFinishAll = 0x92,
};

// Target-option record: the bytes of it the layer reads or writes.
enum TargetOptionByte : uint32_t {
    OptionOutcome = 0, // u8 written by the layer
    OptionUntagged = 1, // u32, non-zero: send untagged
    OptionPlain = 5, // u32, 1: request flag bit 2
};

// SCSI status bytes the completion tells apart.
enum : uint8_t { ScsiReservationConflict = 0x18 };

// Outcome bytes of a request whose status comes from its outcome.
enum : uint8_t {
    OutcomeGood = 0,
    OutcomeFailedA = 2,
    OutcomeFourth = 4,
    OutcomeFailedB = 5,
    OutcomeFailedLast = 7,
};

// Events the layer sends the module.
enum ModuleEvent : uint8_t {
    NotifyBusReset = 1,
    NotifyAdapterReset = 3,
    NotifyHold = 6,
    NotifyRelease = 7,
    NotifyBusHung = 8,
    NotifyError10 = 10,
    NotifyError11 = 11,
    NotifyBusStuck = 14,
};
constexpr uint8_t eventStatusStuck = 0xFF;

uint32_t queueIob(IoBlock* block);
// 0 nothing, 1 completions only, 2 another condition (the sequencer paused).
enum : uint32_t { IrqNone = 0, IrqCompletions = 1, IrqException = 2 };
uint32_t irqPending(ChipHandle adapter);
// The control block of r's descriptor, from r and its I/O block.
void fillControlBlock(Chip const& chip, IoRequest* r);
// The status r reports; writes the residual, the sense count and the outcome
// of r's I/O block as the status asks.
uint32_t requestStatus(IoRequest* r);
void notifyModule(Chip const& chip, uint8_t event);

// The adapter block around a hardware context.
AdapterControlBlock* adapterOf(HwContext* hw);

}
