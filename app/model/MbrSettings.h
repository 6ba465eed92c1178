#pragma once

#include "copyengine/mbr/MbrHelperOptions.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// The settings the controller proposes for the partition-table adjustment after a
// copy: the four disk geometries and the recommended and applicable requests.
namespace MbrSettings {

constexpr uint32_t normalMode = 0;
constexpr uint32_t largeMode = 1;
constexpr uint32_t lbaMode = 2;
constexpr uint32_t userMode = 3;

// The eight request flags of the options: the partition-table group, then the
// boot-sector group.
constexpr uint32_t requestCount = 8;
constexpr bool MbrHelperOptions::*const requestFlags[requestCount] = {
    &MbrHelperOptions::adjustPartitionType,
    &MbrHelperOptions::resizePartition,
    &MbrHelperOptions::adjustMBRCHS,
    &MbrHelperOptions::resetMBRWinID,
    &MbrHelperOptions::adjustBSOffset,
    &MbrHelperOptions::adjustBSCHS,
    &MbrHelperOptions::patchLBA,
    &MbrHelperOptions::changeTargetVolumeID,
};

// Layout 0 from the drive's identify record (cylinders, heads, sectors); 1/255/63
// when the record cannot be read or gives a zero.
void readNormalLayout(Ref<BlockDev> drive, MbrHelperOptions& options);
// Puts layout 0 into the given layout.
void setLayout(MbrHelperOptions& options, uint32_t mode, uint16_t cylinders, uint8_t heads, uint8_t sectors);
// Layouts 1 (Large), 2 (LBA) and 3 (User, the same as LBA) from layout 0.
void buildChsLayouts(MbrHelperOptions& options);
// The recommended (S) and applicable (A) requests for the copy kinds (1 drive,
// 2 partition, 3 image), with chsMode Normal and no type or size yet.
void proposals(uint32_t sourceKind, uint32_t targetKind, MbrHelperOptions* recommended, MbrHelperOptions* applicable);
// Whether the type of a target partition should become the recommended one:
// a known recommendation that differs, never for the made-up entries 0x30 to 0x32.
bool typeChangeWanted(uint32_t recommended, uint32_t current);

}
