#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The type ids of the file systems a copy recommends for its partitions: FAT16
// below 32 MiB takes smallFat16; an entry that already names the LBA form of a
// FAT type keeps that form.
namespace PartitionTypeId {
constexpr uint32_t fat12 = 0x01;
constexpr uint32_t smallFat16 = 0x04;
constexpr uint32_t fat16 = 0x06;
constexpr uint32_t ntfs = 0x07;
constexpr uint32_t fat32 = 0x0B;
constexpr uint32_t fat32Lba = 0x0C;
constexpr uint32_t fat16Lba = 0x0E;
}

// The name of a partition type id from the table of type names, or null when the
// id is not in the table.
char const* partitionTypeTableName(uint32_t type);

// The name of a partition type id: "unknown" for an id not in the table, the
// catalogue's words for free space (0x30) and a whole drive (0x31).
Ref<String> partitionTypeName(uint32_t type);
