#pragma once

// The adapter's last resorts: the full recovery (bus and chip reset, every
// request ended, the sequencer restarted), the handling of a SCSI bus reset,
// the retirement of a single request outside the completion queue, and the
// three adapter-error conditions of the interrupt status.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// The reason is the caller's (logged); what the recovery does depends on the
// chip's state: a bus reset still asserted is handled as one, an unexpected
// bus free pending only restarts the sequencer, anything else resets the bus
// and the chip and ends every request with ReasonAdapterEvent3.
void recoverAdapter(Chip const& chip, uint8_t reason);
// Bus event BusResetSeen: every request ends with ReasonAdapterEvent1.
void handleBusReset(Chip const& chip);
// Interrupt status bits InterruptHardware, InterruptHostError and
// InterruptDmaError. The two host-side ones leave the sequencer paused until
// the module's adapter check.
void handleHardwareError(Chip const& chip);
void handleHostInterfaceError(Chip const& chip);
void handleBusMasterError(Chip const& chip);
// retireRequest(chip, r) is declared with the queues (U320Requests.h).

// Reasons of this file's own calls of recoverAdapter.
enum : uint8_t { RecoverHardwareError = 0x48 };

}
