#pragma once

// Between the request queues and the chip: the start of a command on the
// adapter, the special functions, the sequencer's restart after a host-side
// error, the idle checks, and the record routines that manage the descriptors,
// the wide-residue adjustment and two register pairs.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Reasons and transport codes the request start and the completion know.
enum RequestCode : uint8_t {
    ReasonNone = 0,
    ReasonTerminated05 = 0x05,
    ReasonSelectionTimeout = 0x11,
    ReasonResidual = 0x12, // finished by the adapter with data left over
    ReasonBusFree = 0x13, // the target left the bus unexpectedly
    ReasonSenseFailed = 0x1B,
    ReasonHostError20 = 0x20,
    ReasonAbortNotFound = 0x24,
    ReasonAbortDeferred = 0x25,
    ReasonAbortAlreadyDone = 0x26,
    ReasonAborting = 0x48,
    ReasonBusResetFailed = 0x61,
    ReasonMessageFailed = 0x71,
};

// The register pair of the sequencer's program counter takes an instruction
// number.
void setProgramCounter(Chip const& chip, uint16_t instruction);
// Restarts the sequencer's program at a byte address of the record.
void restartAt(Chip const& chip, uint32_t byteAddress);

// startRequest and specialFunction are declared with the queues.
void abortRequest(Chip const& chip, IoRequest* r);
void clearTarget(Chip const& chip, IoRequest* r);
void restartSequencer(Chip const& chip);
uint32_t adapterIdle(HwContext const& hw);
enum : uint32_t { AdapterIdleCode = 1, AdapterBusyCode = 2 };
uint32_t adapterIdleCode(HwContext const& hw);

// Record routines.
void setupControlBlockArea(Chip const& chip);
void takeDescriptor(Chip const& chip, IoRequest* r);
void returnDescriptor(Chip const& chip, IoRequest* r);
void adjustResidue(Chip const& chip, IoRequest* r, uint8_t count);
uint8_t transferLengthEven(Chip const& chip, IoRequest* r);
void writeRegisters154And155(Chip const& chip, uint8_t value);
void writeRegisters156And157(Chip const& chip, uint8_t value);

// The data-list walks stop after this many elements whatever the list holds.
constexpr uint32_t dataListWalkMax = 0x800000;

}
