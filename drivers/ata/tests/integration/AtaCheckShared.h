#pragma once

// What the ATA and AHCI services' boot tests and their programs agree on: the
// disks' bytes, the blocks the programs write in each transfer mode and the lines
// they print.

#include <cstdint>

namespace AtaCheck {

constexpr uint32_t diskBlocks = 4096;
constexpr uint32_t blockBytes = 512;
constexpr uint32_t names = 4; // IDE000, IDE001, IDE010, IDE011

// The image's bytes as the test writes them (disk is 1 + the name's index).
inline uint8_t diskByte(uint32_t disk, uint32_t block, uint32_t offset)
{
    return uint8_t(disk * 37 + block * 11 + offset * 3 + (offset >> 7));
}
// The bytes the program writes.
inline uint8_t writtenByte(uint32_t disk, uint32_t block, uint32_t offset)
{
    return uint8_t(~diskByte(disk, block, offset) + disk);
}

// count blocks from start as the program writes them.
inline void fillWritten(uint8_t* bytes, uint32_t disk, uint32_t start, uint32_t count)
{
    for (uint32_t b = 0; b < count; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[b * blockBytes + i] = writtenByte(disk, start + b, i);
    }
}

// Whether count blocks from start hold the image's bytes (or, written, the program's).
inline bool holds(uint8_t const* bytes, uint32_t disk, uint32_t start, uint32_t count, bool written)
{
    for (uint32_t b = 0; b < count; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i) {
            uint8_t const want = written ? writtenByte(disk, start + b, i) : diskByte(disk, start + b, i);
            if (bytes[b * blockBytes + i] != want)
                return false;
        }
    }
    return true;
}

// The options a write runs under: as the service started, without DMA, without
// multiple-sector PIO as well.
enum Mode : uint32_t { started = 0, noDma = 1, singlePio = 2 };
// The option bits of a mode, from those the disk started with: the changeable
// bits the mode leaves on, and the others unchanged. dma and multiple are the
// disk options' bits.
inline uint32_t modeOptions(uint32_t mode, uint32_t startedWith, uint32_t mask, uint32_t dma, uint32_t multiple)
{
    uint32_t wanted = startedWith;
    if (mode >= noDma)
        wanted &= ~dma;
    if (mode >= singlePio)
        wanted &= ~multiple;
    return (wanted & mask) | (startedWith & ~mask);
}
struct Range {
    uint32_t mode;
    uint32_t start;
    uint32_t count;
};
constexpr Range writes[] = {
    { started, 64, 300 }, // DMA: 256 and 44 blocks
    { started, 400, 1 }, // a single block goes by PIO
    { noDma, 420, 17 }, // multiple-sector PIO
    { singlePio, 440, 5 },
};
// Read back as the image holds it: 600 blocks at 1000 (commands of 256, 256, 88).
constexpr uint32_t readStart = 1000;
constexpr uint32_t readCount = 600;

// On a disk past 28-bit block numbers the program also writes here.
constexpr uint32_t highLba = 0x18000000;
constexpr uint32_t highCount = 40;
constexpr uint32_t lba28Blocks = 0x10000000;

constexpr char const identifyLead[] = "atacheck identify ";
constexpr char const diskLead[] = "atacheck disk ";

}
