#pragma once

// The U320 chip's register access, its sequencer modes and the loading of a
// sequencer program into the chip's program memory.

#include "drivers/scsi/u320/U320Layer.h"

#include <cstdint>

namespace U320 {

// How the layer reaches the chip's 0x200 register indices.
struct RegisterAccess {
    uint32_t kind; // RegisterAccessKind
    IoHandle handle1;
    IoHandle handle2;
    uint8_t (*Read8)(IoHandle handle, uint32_t reg);
    uint16_t (*Read16)(IoHandle handle, uint32_t reg);
    void (*Write8)(IoHandle handle, uint32_t reg, uint8_t value);
    void (*Write16)(IoHandle handle, uint32_t reg, uint16_t value);
    void (*RegisterWindowHook)(IoHandle handle, uint32_t start, uint32_t length);
};

// What the chip routines need of an adapter.
struct Chip {
    HwContext* hw;
    RegisterAccess* access;
    const OsmCallbacks* callbacks;
    uint8_t* controlBlockMemory; // also the staging area of a program load
};

enum Register : uint32_t {
    RegModePointer = 0x00,
    RegInterruptStatus = 0x01,
    RegSequencerCode = 0x02,
    RegInterruptAck = 0x03,
    RegHostControl = 0x05,
    RegProgramAddressLow = 0xD4,
    RegProgramAddressHigh = 0xD5,
    RegSequencerControl = 0xD6,
    RegProgramData = 0xDA,
    RegProgramCounterLow = 0xDE,
    RegProgramCounterHigh = 0xDF,
    RegPageLow = 0xA8,
    RegPageHigh = 0xA9,
    RegHighWindow = 0x100,
    RegPageBytes = 0x180, // the selected control-block page's 64 bytes
};

enum : uint8_t {
    ModeConfig = 0x33,
    ModeEnables = 0x44,
    ModeUnknown = 0xFF, // the mode pointer cache before the first read
    InterruptSequencer = 0x04,
    HostPause = 0x04,
    HostInterruptEnable = 0x02,
    HostReset = 0x01,
    SequencerCodeChunkLoaded = 1,
    LoadAckAll = 0x6F,
    SequencerLoadEarly = 0x91,
    SequencerLoadEarlyRun = 0x90,
    SequencerLoadLate = 0x80,
    LoadFailed = 0xFF,
    HostWakeBits = 0x4C, // interrupt status bits that end the wait for a running sequencer
};

constexpr uint32_t ProgramMemoryBytes = 8192;
constexpr uint32_t EarlyChunkMax = 252;
constexpr uint32_t SequencerWaitDelays = 400000;
constexpr uint32_t SequencerWaitMicroseconds = 5;

// The program image size of each mode (placeholders are made at build time in
// these sizes) and the loader stub's length.
constexpr uint32_t ProgramBytesEarly = 4296;
constexpr uint32_t ProgramBytesLate = 4244;
constexpr uint32_t LoaderStubBytes = 20;
// The registers that take a chunk's bus address (4) and byte length (2).
constexpr uint32_t RegChunkAddress = 0x176;
constexpr uint32_t RegChunkLength = 0x17E;

// Chip classes by PCI device id and revision.
constexpr uint16_t ChipClassMask = 0xFF10;
constexpr uint16_t ChipClassA = 0x8000;
constexpr uint16_t ChipClassB = 0x8010;
constexpr uint8_t LateRevisionFirst = 0x10;
bool isEarlyRevision(uint16_t deviceId, uint8_t revision);
bool isLateRevision(uint16_t deviceId, uint8_t revision);
bool isReadBackChip(uint16_t deviceId, uint8_t revision);

// The sequencer mode of a family adapter; false for an adapter the layer
// cannot drive (outside the family, or a revision below 3).
constexpr uint8_t RevisionMin = 3;
bool modeForAdapter(uint32_t pciId, uint8_t revision, SequencerMode* mode);

uint8_t read8(const Chip& chip, uint32_t reg);
void write8(const Chip& chip, uint32_t reg, uint8_t value);
uint8_t readModePointer(const Chip& chip);
// Both answer 0, or 0xFF / 1 when the chip did not follow in time.
uint8_t setModePointer(const Chip& chip, uint8_t mode);
uint8_t writeHostControl(const Chip& chip, uint8_t value);
uint8_t pauseSequencer(const Chip& chip);
void writeBusAddress(const Chip& chip, uint32_t reg, void* address);

// Loads a program through the chip's loader stub, in chunks through the
// control-block memory: 0 when every chunk was reported loaded, else
// LoadFailed (all chunks are tried all the same).
// The number of control-block pages the chip holds, found by the mirror of a
// marker: 512, or one less than a smaller power of two. The chip's state is
// left as found.
constexpr uint32_t ControlBlockPagesMax = 512;
uint16_t probeControlBlockRam(const Chip& chip);
constexpr uint16_t AdapterFlagAllControlBlocks = 0x0004;
// Takes the probe's count as control-block and page count.
void sizeControlBlocks(const Chip& chip);

uint8_t loadSequencerProgram(const Chip& chip, const uint8_t* image, uint32_t size, const uint8_t* stub,
                             uint32_t stubBytes);

}
