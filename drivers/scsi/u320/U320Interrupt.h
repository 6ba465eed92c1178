#pragma once

// The layer's interrupt entry: the completion queue drained, the chip's other
// interrupt conditions served one per pass, and the finished requests
// reported to the module.

#include "drivers/scsi/u320/U320Recovery.h"
#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

uint32_t handleIrq(ChipHandle adapter);

// Reasons the adapter recovery is asked for.
enum RecoverReason : uint8_t {
    RecoverLoop = 0x00, // too many conditions in one call
    RecoverOrphan = 0x04, // a completion without a request
    RecoverUnhandled = 0x0F, // a condition the layer has no handler for yet
    RecoverRunning = 0x51, // the sequencer ran when it should have been paused
};
constexpr uint32_t exceptionPassesMax = 10;

// The chip reset of the interrupt entry's error path.
void resetChipOnError(Chip const& chip);

}
