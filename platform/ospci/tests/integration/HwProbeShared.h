#pragma once

// What the hardware probe's boot test and its program agree on: the disks' sizes
// and the bytes of their first blocks.

#include <cstdint>

namespace HwProbeCheck {

constexpr uint32_t diskBlocks = 2048;
constexpr uint32_t blockBytes = 512;

// Which disk a byte belongs to: the IDE disk is 1, the AHCI disk 2.
inline uint8_t diskByte(uint32_t disk, uint32_t block, uint32_t offset)
{
    return uint8_t(disk * 71 + block * 13 + offset * 5 + (offset >> 8));
}

// The lines that carry the IDE disk's identify words into the log, eight words
// of four hex digits after the lead.
constexpr char const identifyLead[] = "hwprobe identify ";

}
