#pragma once

// Loading a sequencer program into the chip's program memory and reading it
// back: the same steps for every chip family, each with its own registers and
// control values.

#include "drivers/scsi/chiplayer/ChipBlocks.h"

namespace ChipLayer {

struct SequencerPorts {
    uint8_t control; // sequencer control
    uint8_t program; // program memory data port, counting on by itself
    uint8_t addressLow; // instruction index
    uint8_t addressHigh;
    uint8_t load; // control value: memory open, sequencer held
    uint8_t loadRelease; // control value written between the passes
};

// Writes the image to program memory from address 0 and reads it back: 0, or
// -1 at the first byte that differs (the control register then stays at
// `load`). On success the control register gets its old value back.
int32_t loadSequencerProgram(RegisterAccess const& access, SequencerPorts const& ports, uint8_t const* bytes,
                             uint32_t length);

}
