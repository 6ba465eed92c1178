#pragma once

// The adapter entries of the layer: verification, the start with the memory
// handed over, target blocks, and the adapter's interrupt.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// The chip routines' view of an adapter block.
Chip chipOf(AdapterControlBlock* adapter);

uint32_t verifyAdapter(ChipHandle adapter);
uint32_t initAdapter(ChipHandle adapter);
uint32_t checkTarget(ChipHandle adapter, uint32_t index);
ChipHandle createTargetBlock(ChipHandle adapter, uint32_t index, void* memory);
uint32_t validateTarget(ChipHandle target);
// Forgets a device that is idle so that a later scan reports it again.
uint32_t removeTarget(ChipHandle target);
enum RemoveResult : uint32_t { TargetRemoved = 0, RemoveReportingOff = 1, RemoveBusy = 6 };
// 1 when no request waits and no control block is in use, else 2.
uint32_t adapterIdleEntry(ChipHandle adapter, uint32_t ignored);
uint32_t closeAdapter(ChipHandle adapter);
uint32_t enableIrq(ChipHandle adapter);
uint32_t pollInterrupt(ChipHandle adapter);

// Takes categories 0-4 over and chains the descriptors: 0, or 1 when the
// memory holds no control block or fewer than 4 completion entries.
uint8_t takeModeMemory(HwContext* hw, MemoryCategory const* table, Chip const& chip);

// The owner tag the layer leaves in control-block page 0xFF.
constexpr uint8_t adapterTag[4] = { 'D', 'O', 'D', 'I' };
constexpr uint16_t tagPage = 0xFF;
void writeControlBlockPage(Chip const& chip, uint16_t page, uint8_t start, uint8_t count, uint8_t const* buffer);
void readControlBlockPage(Chip const& chip, uint16_t page, uint8_t start, uint8_t count, uint8_t* buffer);

// PCI configuration the verification reads and sets.
enum : uint32_t {
    PciCommandIo = 0x0001,
    PciCommandMemory = 0x0002,
    PciCommandMaster = 0x0004,
    PciCommandParity = 0x0040,
};
constexpr uint32_t portRangeBytes = 0x100;
constexpr uint32_t memoryRangeBytes = 0x200;
enum : uint32_t { RangePorts = 0, RangeMemory = 1, RangeHighPorts = 3 };
constexpr uint32_t mapAttributes = 2;
constexpr uint32_t exclusionMask = 0xFFFF;

}
