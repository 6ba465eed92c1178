#include "app/model/MbrSettings.h"
#include "app/model/CopyKinds.h"
#include "disk/Partition.h"

#include "runtime/HeapBuffer.h"

namespace {

constexpr uint32_t noType = 0xFFFFFFFF;
// Blocks of one cylinder of the LBA geometry (255 heads x 63 sectors).
constexpr uint32_t lbaCylinderBlocks = 16065;

uint16_t identifyWord(uint8_t const* record, uint32_t index)
{
    return uint16_t(record[2 * index] | (record[2 * index + 1] << 8));
}

}

namespace MbrSettings {

void setLayout(MbrHelperOptions& options, uint32_t mode, uint16_t cylinders, uint8_t heads, uint8_t sectors)
{
    options.cylinders[mode] = cylinders;
    options.heads[mode] = heads;
    options.sectors[mode] = sectors;
}

void readNormalLayout(Ref<BlockDev> drive, MbrHelperOptions& options)
{
    setLayout(options, normalMode, 1, 255, 63);
    if (!drive)
        return;
    // The device may fill a whole block of its own size.
    uint32_t const bytes = drive->blockSize() > BlockDev::identifyBytes ? drive->blockSize() : BlockDev::identifyBytes;
    HeapBuffer record(bytes, HeapBuffer::Fill::zero);
    if (!record || drive->read(BlockDev::identifyBlock, 1, record.bytes()) != 1)
        return;
    uint16_t const cylinders = identifyWord(record.bytes(), 1);
    uint8_t const heads = uint8_t(identifyWord(record.bytes(), 3));
    uint8_t const sectors = uint8_t(identifyWord(record.bytes(), 6));
    if (cylinders != 0 && heads != 0 && sectors != 0)
        setLayout(options, normalMode, cylinders, heads, sectors);
}

void buildChsLayouts(MbrHelperOptions& options)
{
    uint32_t cylinders = options.cylinders[normalMode];
    uint32_t heads = options.heads[normalMode];
    uint32_t const sectors = options.sectors[normalMode];
    while (heads != 0 && cylinders > 1 && ((2 * heads) & 0xFF) > heads) {
        cylinders /= 2;
        heads *= 2;
    }
    setLayout(options, largeMode, uint16_t(cylinders), uint8_t(heads), uint8_t(sectors));

    uint32_t const product = uint32_t(options.cylinders[normalMode]) * options.heads[normalMode] * sectors;
    uint16_t lbaCylinders = uint16_t(product / lbaCylinderBlocks);
    if (lbaCylinders == 0)
        lbaCylinders = 1;
    setLayout(options, lbaMode, lbaCylinders, 255, 63);
    setLayout(options, userMode, lbaCylinders, 255, 63);
}

void proposals(uint32_t sourceKind, uint32_t targetKind, MbrHelperOptions* recommended, MbrHelperOptions* applicable)
{
    MbrHelperOptions s = *recommended;
    s.adjustPartitionType = false;
    s.resizePartition = false;
    s.adjustMBRCHS = false;
    s.adjustBSOffset = false;
    s.adjustBSCHS = false;
    s.newType = 0;
    s.newSize = 0;
    s.chsMode = normalMode;
    s.patchLBA = true;
    s.changeTargetVolumeID = true;
    // Only a drive target has a disk signature of its own.
    s.resetMBRWinID = targetKind == SideKind::drive;
    if (sourceKind == SideKind::partition && targetKind == SideKind::partition)
        s.adjustBSOffset = true;
    MbrHelperOptions a = s;
    a.adjustBSCHS = true;
    a.adjustMBRCHS = targetKind == SideKind::drive;
    *recommended = s;
    *applicable = a;
}

bool typeChangeWanted(uint32_t recommended, uint32_t current)
{
    return recommended != noType && recommended != current && !PartitionType::isMadeUp(current);
}

}
