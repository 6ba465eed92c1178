// xfserve.exe: offers a disk in memory under a name and serves it until its client
// (xfclient.exe, another process) is done; then checks that the shared transfers
// went through the memory the client attached and prints one line per check and
// the closing line into the host log.
#include "loader/tests/integration/BlockPattern.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osdisks/DescribedBlockDevice.h"
#include "platform/osdisks/tests/integration/TransferShared.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/PMem.h"
#include "runtime/Sem.h"
#include "runtime/imagestart/ImageEntry.h"

using namespace TransferCheck;

namespace {

constexpr uint32_t clientMilliseconds = 90000;

// Blocks in memory; shared transfers copy between them and the attached memory.
// Called on the service's thread only; the client's write of the done block wakes
// the program's thread.
class SharedDisk final : public DescribedBlockDevice {
public:
    SharedDisk(uint8_t* bytes, Ref<Sem> const& done)
        : m_bytes(bytes)
        , m_done(done)
    {
        BlockPattern::fill(m_bytes, 0, diskBlocks, blockBytes, diskPattern);
        m_descriptions[0] = String::create("Memory");
    }
    ~SharedDisk() override { Heap::free(m_bytes); }

    uint8_t const* block(uint32_t n) const { return m_bytes + n * blockBytes; }
    uint32_t sharedReads() const { return m_sharedReads; }
    uint32_t sharedWrites() const { return m_sharedWrites; }
    // The kernel's id of the memory attached first, 0 when none came.
    uint32_t attachedId() const { return m_attachedId; }
    uint32_t attachedSize() const { return m_attachedSize; }
    // The memory was attached and let go again.
    bool detached() const { return m_attachedId != 0 && !m_memory; }

    uint32_t blockSize() override { return blockBytes; }
    uint32_t blockCount() override { return diskBlocks; }

    uint32_t read(uint32_t start, uint32_t count, void* buffer) override
    {
        count = possible(start, count);
        if (count)
            Mem::copy(block(start), buffer, count * blockBytes);
        return count;
    }

    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override
    {
        count = store(start, count, buffer);
        if (count && start + count > doneBlock)
            m_done->signal();
        return count;
    }

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        uint8_t* place = placeFor(count, byteOffset);
        if (!place)
            return 0;
        ++m_sharedReads;
        return read(start, count, place);
    }

    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        uint8_t* place = placeFor(count, byteOffset);
        if (!place)
            return 0;
        ++m_sharedWrites;
        return store(start, count, place);
    }

    bool attachShared(Ref<PMem> memory) override
    {
        if (memory && m_attachedId == 0) {
            m_attachedId = memory->id();
            m_attachedSize = memory->size();
        }
        m_memory = memory;
        return true;
    }

    uint32_t optionMask() override { return 0; }
    uint32_t options() override { return 1; }
    uint32_t setOptions(uint32_t) override { return 1; }
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }
    uint32_t maxTransfer() override { return 0; }

private:
    uint32_t store(uint32_t start, uint32_t count, void const* buffer)
    {
        count = possible(start, count);
        if (count)
            Mem::copy(buffer, m_bytes + start * blockBytes, count * blockBytes);
        return count;
    }

    static uint32_t possible(uint32_t start, uint32_t count)
    {
        if (start >= diskBlocks)
            return 0;
        return count < diskBlocks - start ? count : diskBlocks - start;
    }

    // The attached memory's bytes for count blocks from the offset; null when they
    // do not fit.
    uint8_t* placeFor(uint32_t count, uint32_t byteOffset)
    {
        if (!m_memory || count == 0 || uint64_t(byteOffset) + uint64_t(count) * blockBytes > m_memory->size())
            return nullptr;
        return m_memory->address(byteOffset);
    }

    uint8_t* m_bytes;
    Ref<Sem> m_done;
    Ref<PMem> m_memory;
    uint32_t m_sharedReads = 0;
    uint32_t m_sharedWrites = 0;
    uint32_t m_attachedId = 0;
    uint32_t m_attachedSize = 0;
};

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("xfserve");
    Ref<Sem> done = Sem::create(0);
    auto* bytes = static_cast<uint8_t*>(Heap::alloc(diskBlocks * blockBytes));
    checks.check(done && bytes, "the disk's memory");
    if (!done || !bytes)
        return checks.finish();
    Ref<SharedDisk> disk(new SharedDisk(bytes, done));
    Ref<BlockdevService> service = BlockdevService::create2(String::create(diskName), Ref<BlockDevice>(disk));
    checks.check(bool(service), "the disk is offered under its name");
    if (!service)
        return checks.finish();

    checks.check(done->wait(clientMilliseconds), "the client is done");
    service->withdraw();
    checks.check(disk->detached(), "the client attached memory and detached it");
    checks.check(disk->attachedId() != 0, "the attached memory is the kernel's block the client made");
    checks.check(disk->attachedSize() >= memoryBytes, "the service sees the whole block");
    checks.check(disk->sharedWrites() > 0 && disk->sharedReads() > 0,
                 "the shared transfers went through the attached memory");
    checks.check(BlockPattern::holds(disk->block(writtenFirst), writtenFirst, writtenCount, blockBytes, clientPattern),
                 "the blocks written through the memory hold the client's bytes");
    return checks.finish();
}
