#pragma once

// The pins of a SCSI board's serial settings memory (16-bit words, three-wire
// commands) as one chip register drives them: the 78xx and U160 chips keep
// them in register 0x1E, and their models read them there.

#include <cstdint>

namespace ScsiBoard {

enum EepromPin : uint8_t {
    EepromDataIn = 0x01, // from the memory
    EepromDataOut = 0x02,
    EepromClock = 0x04,
    EepromSelect = 0x08,
    EepromReady = 0x10, // the register takes the next step
    EepromRequest = 0x20, // the pins follow the register
};

}
