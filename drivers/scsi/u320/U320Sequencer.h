#pragma once

// The U320 chip's register access, its sequencer modes and the loading of a
// sequencer program into the chip's program memory.

#include "drivers/common/Deadline.h"
#include "drivers/scsi/u320/U320Layer.h"
#include "platform/u320/U320Chip.h"

#include <cstdint>

namespace U320 {

// What the chip routines need of an adapter.
struct Chip {
    HwContext* hw;
    RegisterAccess* access;
    OsmCallbacks const* callbacks;
    uint8_t* controlBlockMemory; // also the staging area of a program load
};

// The chip routines' view of an adapter from its context (once verified and
// given its callbacks).
inline Chip chipOf(HwContext& hw)
{
    return { &hw, hw.registerAccess, hw.callbacks, hw.controlBlockMemory };
}

enum : uint8_t {
    LoadFailed = 0xFF,
};

constexpr uint32_t earlyChunkMax = 252;
// A wait on the chip polls at most this many times, and for about 2 seconds of
// the clock (PollLimit).
constexpr uint32_t sequencerWaitDelays = 400000;
constexpr uint32_t sequencerWaitMicroseconds = 5;

// Chip classes by PCI device id and revision.
constexpr uint16_t chipClassMask = 0xFF10;
constexpr uint16_t chipClassA = 0x8000;
constexpr uint16_t chipClassB = 0x8010;
bool isEarlyRevision(uint16_t deviceId, uint8_t revision);
bool isLateRevision(uint16_t deviceId, uint8_t revision);
bool isReadBackChip(uint16_t deviceId, uint8_t revision);

// The sequencer mode of a family adapter; false for an adapter the layer
// cannot drive (outside the family, or a revision below 3).
constexpr uint8_t revisionMin = 3;
bool modeForAdapter(uint32_t pciId, uint8_t revision, SequencerMode* mode);

uint8_t read8(Chip const& chip, uint32_t reg);
void write8(Chip const& chip, uint32_t reg, uint8_t value);
uint8_t readModePointer(Chip const& chip);
// Both answer 0, or 0xFF / 1 when the chip did not follow in time.
uint8_t setModePointer(Chip const& chip, uint8_t mode);
uint8_t writeHostControl(Chip const& chip, uint8_t value);
uint8_t pauseSequencer(Chip const& chip);
void writeBusAddress(Chip const& chip, uint32_t reg, void* address);

// Loads a program through the chip's loader stub, in chunks through the
// control-block memory: 0 when every chunk was reported loaded, else
// LoadFailed (all chunks are tried all the same).
// The number of control-block pages the chip holds, found by the mirror of a
// marker: 512, or one less than a smaller power of two. The chip's state is
// left as found.
uint16_t probeControlBlockRam(Chip const& chip);
constexpr uint16_t adapterFlagAllControlBlocks = 0x0004;
// Takes the probe's count as control-block and page count.
void sizeControlBlocks(Chip const& chip);

uint8_t loadSequencerProgram(Chip const& chip, uint8_t const* image, uint32_t size, uint8_t const* stub,
                             uint32_t stubBytes);

}
