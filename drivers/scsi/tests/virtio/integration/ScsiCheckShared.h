#pragma once

// What the SCSI module's boot tests and their programs agree on: the images'
// bytes (by byte offset, so that any block size reads them), the transfers the
// check program makes and the lines it prints.

#include <cstdint>

namespace ScsiCheck {

constexpr uint32_t imageBytes = 2 * 1024 * 1024;
constexpr uint32_t targets = 16;

// The image's byte at offset as the test writes it (disk: the target number + 1).
inline uint8_t imageByte(uint32_t disk, uint32_t offset)
{
    return uint8_t(disk * 29 + (offset >> 9) * 13 + (offset & 511) * 5 + (offset >> 17));
}
// The byte the program writes there.
inline uint8_t writtenByte(uint32_t disk, uint32_t offset)
{
    return uint8_t(~imageByte(disk, offset) + 3 * disk);
}

// In blocks of the disk's own size.
constexpr uint32_t readStart = 16;
constexpr uint32_t readCount = 100;
constexpr uint32_t writeStart = 40;
constexpr uint32_t writeCount = 200; // two commands
constexpr uint32_t tailOffset = 10; // a read of tailAsked blocks this far before the end
constexpr uint32_t tailAsked = 100;

constexpr char const diskLead[] = "scsicheck disk ";
constexpr char const descriptionLead[] = "scsicheck description ";
constexpr char const copyLead[] = "scsicopy ";

}
