#pragma once

// The adapter's chip state copied into a caller's image and written back:
// scratch and banked registers, the per-target array, the variant's extra
// registers, the run and interrupt state, and the sequencer program.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

enum ChipStateFlag : uint16_t {
    ImageFeature1 = 0x0001, // the variant's configBitB was on
    ImageFeature2 = 0x0002, // configBitC: 32-byte windows, no per-target array
    ImagePaused = 0x0004,
    ImageInterruptsOn = 0x0008,
    ImageInvalidate = 0x0010, // PCI command bit 0x10 (family 0x789x, revision 3)
    ImageRefreshTransfers = 0x0020, // set by the caller before a restore
};

constexpr uint32_t imageWindowBytes = 64;
constexpr uint32_t imageArrayEntries = 256;
constexpr uint32_t imageProgramBytesMax = 4096;

struct [[gnu::packed]] ChipStateImage {
    uint8_t bank2[imageWindowBytes];
    uint8_t bank0[imageWindowBytes];
    uint8_t scratch[64]; // registers 0x20-0x5F
    uint8_t high[16]; // 0x70-0x7F
    uint8_t hostCount[4]; // 0x88-0x8B, variant 0
    uint8_t array[imageArrayEntries];
    uint16_t flags;
    uint8_t ownId;
    uint8_t queueIn;
    uint8_t queueOut;
    uint8_t transferCount; // register 0x08 behind the bank select, variant 2
    uint8_t unused;
    uint8_t program[imageProgramBytesMax];
};
static_assert(offsetof(ChipStateImage, scratch) == 0x080);
static_assert(offsetof(ChipStateImage, high) == 0x0C0);
static_assert(offsetof(ChipStateImage, hostCount) == 0x0D0);
static_assert(offsetof(ChipStateImage, array) == 0x0D4);
static_assert(offsetof(ChipStateImage, flags) == 0x1D4);
static_assert(offsetof(ChipStateImage, ownId) == 0x1D6);
static_assert(offsetof(ChipStateImage, program) == 0x1DB);

void saveChipState(Hw* hw, ChipStateImage* image);
void restoreChipState(Hw* hw, ChipStateImage* image);

}
