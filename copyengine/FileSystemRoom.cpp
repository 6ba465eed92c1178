#include "copyengine/FileSystemRoom.h"

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/bootsector/FileSystemSize.h"
#include "runtime/HeapBuffer.h"
#include "runtime/String.h"

namespace FileSystemRoom {

uint64_t ownBlocks(BlockDev& device, uint64_t at)
{
    uint32_t const blockSize = device.blockSize();
    if (blockSize == 0 || at >= device.blockCount() || at > 0xFFFFFFFFu)
        return 0;
    HeapBuffer block(blockSize);
    if (!block.bytes() || device.read(uint32_t(at), 1, block.bytes()) != 1)
        return 0;
    return FileSystemSize::fromBootSector(block.bytes(), blockSize);
}

uint32_t misfitsOn(BlockDev& source, Disk* disk, uint64_t targetBlocks, Misfit* misfits, uint32_t capacity)
{
    uint32_t found = 0;
    auto note = [&](uint32_t partition, uint64_t start, uint64_t own) {
        if (fits(start, own, targetBlocks))
            return;
        if (misfits && found < capacity)
            misfits[found] = Misfit { partition, start, own };
        ++found;
    };
    uint64_t const whole = ownBlocks(source);
    if (whole != 0) {
        note(wholeDevice, 0, whole);
        return found;
    }
    Ref<Disk> own;
    if (!disk) {
        own = Disk::createEngineView(Ref<BlockDev>(&source), String::create());
        disk = own.get();
    }
    for (uint32_t i = 0; disk; ++i) {
        Ref<Partition> partition = disk->partition(i);
        if (!partition)
            break;
        if ((!partition->isPrimary() && !partition->isLogical()) || partition->entry().count() == 0)
            continue;
        uint64_t const start = partition->entry().start();
        note(i, start, ownBlocks(source, start));
    }
    return found;
}

}
