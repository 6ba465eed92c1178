#pragma once

// Entries 24 and 25: the adapter's register state saved into a caller's
// buffer and written back (selected registers of every register mode,
// control-block RAM bytes, PCI configuration and, unless the adapter leaves it
// out, the sequencer's program memory).

#include "drivers/scsi/u320/U320Layer.h"
#include "drivers/scsi/u320/U320Profile.h"

#include <cstdint>

namespace U320 {

// The buffer's layout.
enum RegisterSnapshotOffset : uint32_t {
    SnapTagPage = 0x000, // page 0xFF, 64 bytes
    SnapHigh = 0x040, // registers 0x100-0x17F
    SnapIndexGroup = 0x0C0, // 0xF8-0xFF of modes 0x00, 0x11, 0x22, 0x33
    SnapDmaGroup = 0x0E0, // 0xA0-0xA7 of the same modes
    SnapPageLastBytes = 0x100, // byte 63 of pages 0-255
    SnapFlags = 0x301, // u16 RegisterSnapshotFlag
    SnapDelivered = 0x303, // u16
    SnapCounter = 0x305, // u16, registers 0x10/0x11 of mode 0x22
    SnapPair14 = 0x307, // u16: 0x15 high, 0x14 low
    SnapCompletionSize = 0x309,
    SnapOwnIds = 0x30A, // 0x67, 0x69
    SnapEnablesA = 0x30C, // mode 0x44: 0x4A, 0xAB, 0xF4, 0xF5, 0xAD
    SnapLate = 0x311, // mode 0x44: 0x5A, 0x66
    SnapEnablesB = 0x315, // ten registers of mode 0x44
    SnapEnablesC = 0x321, // seven registers of mode 0x44
    SnapConfigA = 0x328, // 0x38, 0x39 of mode 0x33
    SnapEnablesD = 0x32B, // 0x88, 0x19, 0x93 of mode 0x44
    SnapConfigB = 0x32E, // 0x3A-0x3D of mode 0x33
    SnapConfigC = 0x332, // 0xD6, 0xD7, 0xD9, 0x18, 0x4A of mode 0x33
    SnapPci40 = 0x339,
    SnapPci44 = 0x33D,
    SnapPci04 = 0x341,
    SnapPci0C = 0x345,
    SnapProgram = 0x349, // program memory, absent in the short form
};
static_assert(SnapProgram == registerSnapshotBytesShort);
static_assert(SnapProgram + programMemoryBytes == registerSnapshotBytes);
enum RegisterSnapshotFlag : uint16_t {
    SnapWasPaused = 0x0001,
    SnapInterruptsOn = 0x0002,
    SnapBiosData = 0x0004,
};
// adapterFlags2: the program memory is left out of the snapshot.
constexpr uint16_t adapterFlagProgramLeftOut = 0x0040;

void saveRegisters(ChipHandle adapter, uint8_t* buffer);
void restoreRegisters(ChipHandle adapter, uint8_t const* buffer);

}
