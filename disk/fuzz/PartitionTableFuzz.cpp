// Feeds drives made of arbitrary table sectors to the partition-table reader and
// the rewrites. Input: u32 block count, one option byte, then records of a u32
// sector number and the 512 bytes put there (sector 0 first when none is named).

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/SectorRecords.h"
#include "runtime/ByteOrder.h"
#include "runtime/KernelInterface.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<bool> g_hosted { false };

// Every listed table entry lies on the drive; made-up entries too.
void checkListing(Ref<Disk> const& disk)
{
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> partition = disk->partition(i);
        fuzzCheck(bool(partition));
        uint64_t const end = uint64_t(partition->firstSector()) + partition->sectorCount();
        fuzzCheck(end <= disk->blockCount());
        if (!partition->isVirtual())
            fuzzCheck(partition->sectorCount() > 0);
        (void)partition->typeName();
    }
    // Four entries per table read, free space around each, one made-up drive entry.
    fuzzCheck(disk->partitionCount() <= 2 * 4 * (Disk::chainLinkLimit + 1) + 2);
}

void exercise(Ref<MemoryBlockDev> const& device, Ref<Disk> const& disk, uint8_t options)
{
    checkListing(disk);
    disk->readPartitionTable(true);
    checkListing(disk);
    bool const problems = disk->tableProblems() != 0;
    device->clearWrittenBlocks();
    uint32_t const end = disk->blockCount() - (options >> 4);
    disk->writeGeometry(0, options & 1 ? 16 : 255, 63);
    disk->resizePartition(options % 5, end);
    disk->addPartition(options % 3);
    disk->fitPartitions(options & 2, end);
    if (problems)
        fuzzCheck(device->writtenBlocks().empty());
    disk->readPartitionTable(false);
    checkListing(disk);
    for (uint32_t i = 0; i < disk->partitionCount() && i < 8; ++i)
        disk->partition(i)->fixBootRecord(0, 0, true);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const started = [] {
        FakeKernel& kernel = FakeKernel::start();
        kernel.setRecording(false);
        kernel.answer(KernelCall::sysInfo,
                      [](KernelCallBlock& block) { block.result = block.sysArgs[0] == 40 && g_hosted ? 1 : 0; });
        return true;
    }();
    (void)started;
    if (size < 5)
        return 0;
    uint32_t const blockCount = ByteOrder::readLe32(data);
    uint8_t const options = data[4];
    data += 5;
    size -= 5;
    if (blockCount == 0)
        return 0;
    g_hosted = options & 4;
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(blockCount);
    device->setIdentify(1024, options & 8 ? 0 : 16, 63);
    placeSectorRecords(*device, data, size);
    exercise(device, Disk::create(device, String::create(options & 16 ? "SCSI000" : "IDE000")), options);
    exercise(device, Disk::createEngineView(device, String::create("")), options);
    return 0;
}
