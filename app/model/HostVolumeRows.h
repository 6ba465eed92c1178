#pragma once

#include "disk/Disk.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The rows that the selection pages show for the host's volumes, and which of
// them may be chosen.

// Eight spaces, the volume's letter, ":  ", its label ("[" text 340 "]" when it
// has none), then " - " and its file system when it names one. It ends with a
// word: whatever follows brings its own " - ".
Ref<String> hostVolumeHead(Ref<Disk> volume);
// The head, " - ", the volume's size, and " - DYN" when it spans several host
// disks or its first host disk holds a volume that does.
Ref<String> hostVolumeRow(Ref<Disk> volume);
// Whether the row of (drive, partition) may be chosen while (forbiddenDrive,
// forbiddenPartition) is the copy's source: not a heading row, not the source,
// and not a volume lying on a source that is a whole host disk.
bool hostRowAllowed(int32_t drive, int32_t partition, int32_t forbiddenDrive, int32_t forbiddenPartition);
// Whether the row of (drive, partition) may take a copy's data: the host writes
// the drive or volume, and the partition is no extended container (its first
// block is the table of the logical partitions inside it).
bool targetWritable(int32_t drive, int32_t partition);
