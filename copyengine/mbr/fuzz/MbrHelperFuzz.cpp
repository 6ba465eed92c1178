// Feeds drives made of arbitrary sectors to the partition-table adjustment, the
// recommended settings, the media marker and the structure wipe. Input: u32 block
// count, a 32-byte options record, one control byte, then records of a u32 sector
// number and the 512 bytes put there (sector 0 first when none is named).

#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/mbr/MbrHelper.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/SectorRecords.h"
#include "runtime/ByteOrder.h"
#include "runtime/KernelInterface.h"
#include "runtime/fuzz/support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t largestDrive = 0x2000000;
constexpr size_t optionBytes = 32;

MbrHelperOptions optionsFrom(uint8_t const* bytes)
{
    MbrHelperOptions options;
    std::memset(&options, 0, sizeof options);
    uint8_t const requests = bytes[0];
    options.adjustPartitionType = requests & 0x01;
    options.resizePartition = requests & 0x02;
    options.adjustMBRCHS = requests & 0x04;
    options.resetMBRWinID = requests & 0x08;
    options.adjustBSOffset = requests & 0x10;
    options.adjustBSCHS = requests & 0x20;
    options.patchLBA = requests & 0x40;
    options.changeTargetVolumeID = requests & 0x80;
    options.newType = ByteOrder::readLe32(bytes + 1) & 0x1FF;
    options.newSize = ByteOrder::readLe32(bytes + 5);
    options.chsMode = bytes[9] % 6;
    for (uint32_t i = 0; i < MbrHelperOptions::chsLayoutCount; ++i) {
        options.cylinders[i] = ByteOrder::readLe16(bytes + 10 + 2 * i);
        options.heads[i] = bytes[18 + i];
        options.sectors[i] = bytes[22 + i];
    }
    return options;
}

void exercise(Ref<MemoryBlockDev> const& device, Ref<Disk> const& disk, MbrHelperOptions const& options,
              uint8_t control)
{
    if (!disk)
        return;
    bool const readOnly = control & 0x01;
    device->setReadOnly(readOnly);
    device->clearWrittenBlocks();

    MbrHelperOptions none = options;
    none.adjustPartitionType = none.resizePartition = none.adjustMBRCHS = none.resetMBRWinID = false;
    none.adjustBSOffset = none.adjustBSCHS = none.patchLBA = none.changeTargetVolumeID = false;
    MbrHelperOptions const unchanged = MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, none);
    fuzzCheck(std::memcmp(&unchanged, &none, sizeof none) == 0);
    fuzzCheck(device->writtenBlocks().empty());

    uint32_t const targets = disk->partitionCount() < 6 ? disk->partitionCount() : 6;
    for (uint32_t target = 0; target <= targets; ++target) {
        uint32_t const part = target == targets ? MbrHelper::wholeDrive : target;
        MbrHelperOptions const result = MbrHelper::process(disk, part, disk, part, options);
        // Nothing succeeds that was not asked for, nor after writes were refused.
        fuzzCheck(!result.adjustPartitionType || options.adjustPartitionType);
        fuzzCheck(!result.changeTargetVolumeID || options.changeTargetVolumeID);
        fuzzCheck(!result.adjustMBRCHS || part == MbrHelper::wholeDrive);
        fuzzCheck(!result.resizePartition || result.newSize < disk->partition(part)->entry().count());
        if (readOnly) {
            fuzzCheck(!result.adjustPartitionType && !result.resizePartition && !result.resetMBRWinID);
            fuzzCheck(!result.adjustBSOffset && !result.adjustBSCHS && !result.patchLBA
                      && !result.changeTargetVolumeID);
        }
        uint32_t type = 0;
        uint32_t size = 0;
        MbrHelper::getRecommendedSettings(disk, part, disk, target, &type, &size);
        fuzzCheck(type <= 0xFF || type == MbrHelper::noType);
    }

    device->clearWrittenBlocks();
    bool const cleared = MbrHelper::removeMediaDirect(disk);
    fuzzCheck(!cleared || !readOnly);
    for (uint32_t block : device->writtenBlocks())
        fuzzCheck(block == 3);
    if (control & 0x02)
        MbrHelper::annihilateDiskStructures(device);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    if (size < 4 + optionBytes + 1)
        return 0;
    uint32_t const blockCount = ByteOrder::readLe32(data);
    MbrHelperOptions const options = optionsFrom(data + 4);
    uint8_t const control = data[4 + optionBytes];
    data += 5 + optionBytes;
    size -= 5 + optionBytes;
    if (blockCount == 0 || blockCount > largestDrive)
        return 0;
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(blockCount);
    placeSectorRecords(*device, data, size);
    exercise(device, Disk::createEngineView(device, String::create("SCSI0")), options, control);
    exercise(device, Disk::create(device, String::create(control & 0x04 ? "IDE0" : "SCSI0")), options, control);
    return 0;
}
