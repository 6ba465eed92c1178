#pragma once

// Chip identification and capability flags, and the chip's start and
// re-initialisation: from the first contact in verifyAdapter to the sequencer
// running at its idle address.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Adapter state bit: the bus stayed busy after the start-up bus reset.
constexpr uint32_t stateBusHung = 0x04;

// The first contact with the chip (verifyAdapter): records the reset state,
// binds the tables, identifies the chip, probes its slots, reads its settings.
// Answers 0, or 1 when the tables cannot be bound.
uint32_t attachChip(Hw* hw);

void identifyChip(Hw* hw);
void deriveChipFeatures(Hw* hw);
void readAdapterSettings(Hw* hw);
void deriveCapabilities(Hw* hw);

// The number of on-chip command-block slots; 255 when the probe finds no
// aliasing.
uint8_t probeControlBlockSlots(Hw* hw);
// Mode routines of the slot count: modes 0, 4, 6 probe, modes 3, 5, 7 take 255.
void probeSlotCountOnChip(Hw* hw);
void probeSlotCountUnlimited(Hw* hw);
// Mode routine before the program is loaded (modes 0, 4, 6): clears the
// feature bit; true when it was already clear.
bool checkFeatureBits(Hw* hw);

// Variant routines: the cable and termination sense into the adapter flags,
// and the termination programmed from them.
void senseCablesOlder(Hw* hw);
void senseCablesNewer(Hw* hw);
void setTerminationOlder(Hw* hw);
void setTerminationNewer(Hw* hw);

// 0 running, startFailed when the program does not verify, the bus does not
// settle or the start-up bus reset fails.
constexpr uint32_t startFailed = 0xFFFFFFFF;
uint32_t bringUpChip(Hw* hw);
void setupChipRegisters(Hw* hw);
void reinitChip(Hw* hw);
void startSequencer(Hw* hw);

// The SCSI bus reset: true when it failed or the bus stayed busy.
bool resetScsiBus(Hw* hw);
bool checkBusStuck(Hw* hw);

}
