// xfclient.exe: opens the disk that xfserve.exe (another process) offers, attaches
// transfer memory of its own and moves blocks through it both ways, checking each
// byte; prints one line per check and the closing line into the host log.
#include "loader/tests/integration/BlockPattern.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/osdisks/tests/integration/TransferShared.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/PMem.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

using namespace TransferCheck;

namespace {

constexpr uint32_t serviceMilliseconds = 60000;
constexpr uint32_t retryMilliseconds = 50;

// The service is another program and may not have offered the disk yet.
Ref<BlockDev> openDisk()
{
    for (uint32_t waited = 0; waited < serviceMilliseconds; waited += retryMilliseconds) {
        if (Ref<BlockDev> disk = BlockDev::create(String::create(diskName)))
            return disk;
        Thd::sleep(retryMilliseconds);
    }
    return Ref<BlockDev>();
}

// Memory whose start lies past the start of its kernel block, so that the service,
// which opens the whole block, must be given offsets that count from the block.
// Blocks tried before stay held, so that each try gets a block of its own.
Ref<PMem> memoryInsideItsBlock()
{
    constexpr uint32_t tries = 8;
    Ref<PMem> tried[tries];
    for (uint32_t i = 0; i < tries; ++i) {
        tried[i] = PMem::create(memoryBytes, true, memoryAlignment);
        if (!tried[i] || tried[i]->blockOffset() != 0)
            return tried[i];
    }
    return tried[0];
}

bool allZero(uint8_t const* data, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        if (data[i] != 0)
            return false;
    }
    return true;
}

void transfer(IntegrationCheck& checks, Ref<BlockDev> const& disk, Ref<PMem> const& memory)
{
    uint8_t* bytes = memory->address(0);

    // Client to disk: the service reads the bytes out of the memory it opened.
    Mem::fill8(bytes, memoryBytes, 0);
    BlockPattern::fill(bytes + writtenOffset, writtenFirst, writtenCount, blockBytes, clientPattern);
    checks.check(disk->writeShared(writtenFirst, writtenCount, writtenOffset) == writtenCount, "writeShared");
    auto* check = static_cast<uint8_t*>(Heap::alloc(writtenCount * blockBytes));
    checks.check(check && disk->read(writtenFirst, writtenCount, check) == writtenCount
                     && BlockPattern::holds(check, writtenFirst, writtenCount, blockBytes, clientPattern),
                 "every byte written through the memory reads back through the messages");
    Heap::free(check);

    // Disk to client: the service writes into the memory it opened.
    Mem::fill8(bytes, memoryBytes, 0);
    checks.check(disk->readShared(readFirst, readCount, readOffset) == readCount, "readShared");
    checks.check(BlockPattern::holds(bytes + readOffset, readFirst, readCount, blockBytes, diskPattern),
                 "every byte read through the memory is the disk's");
    uint32_t const after = readOffset + readCount * blockBytes;
    checks.check(allZero(bytes, readOffset) && allZero(bytes + after, memoryBytes - after),
                 "the bytes around the transfer stay as they were");

    // The memory's end bounds a transfer, whatever the block the service opened holds.
    checks.check(disk->readShared(0, 10, memoryBytes - 2 * blockBytes) == 2
                     && BlockPattern::holds(bytes + memoryBytes - 2 * blockBytes, 0, 2, blockBytes, diskPattern),
                 "a transfer stops at the memory's end");
    checks.check(disk->readShared(0, 1, memoryBytes) == 0, "nothing moves beyond the memory");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("xfclient");
    Ref<BlockDev> disk = openDisk();
    checks.check(bool(disk), "the disk of the other process opens by name");
    if (!disk)
        return checks.finish();
    checks.check(disk->blockSize() == blockBytes && disk->blockCount() == diskBlocks, "its size");

    Ref<PMem> memory = memoryInsideItsBlock();
    checks.check(memory && memory->id() != PMem::noId, "transfer memory with a kernel id");
    if (!memory)
        return checks.finish();
    checks.check(memory->blockOffset() != 0, "the memory starts inside its block");
    disk->attach(memory);
    transfer(checks, disk, memory);
    disk->attach(Ref<PMem>());
    checks.check(disk->readShared(0, 1, 0) == 0, "nothing moves once the memory is detached");
    uint8_t done[blockBytes] = {};
    checks.check(disk->write(doneBlock, 1, done) == 1, "the service is told that the client is done");
    return checks.finish();
}
