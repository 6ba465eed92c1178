#pragma once

// Adapter set-up of the U160 layer: the cable sense and the termination it
// decides, the slot-pool memory and its descriptors, the target queues and
// the target units.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Cable bits of readCableSense (methods 0 and 1; method 2 answers register
// 0x1D as read).
enum CableBit : uint8_t { CableA = 0x01, CableB = 0x02, CableC = 0x04 };
// Termination bits of terminationFromCables, and the raw sense bits the newer
// variants take.
enum TerminationBit : uint8_t { TermLow = 0x08, TermHigh = 0x10, TermExtraLow = 0x20, TermExtraHigh = 0x40 };

uint8_t readCableSense(Hw* hw);
uint8_t terminationFromCables(Hw* hw);

// The memory table of a mode for n command blocks (categories 0 to 4).
void defineModeMemory(uint8_t mode, uint8_t n, MemoryRequirement* table);
// Takes the memory the module gave: 0, or 1 when fewer than 4 command blocks fit.
uint32_t bindSlotDescriptors(Hw* hw, MemoryRequirement* table);
// verifyAdapter's first contact and the target-queue defaults: 0, or 1 when
// the tables cannot be bound.
uint32_t attachWithQueueDefaults(Hw* hw);
void initSlotPool(Hw* hw);
void skipSlotTwo(Hw* hw);
void initTargetUnit(Hw* hw, TargetUnit* unit, uint8_t target, uint8_t lun);

}
