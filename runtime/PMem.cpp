#include "runtime/PMem.h"

#include "runtime/Heap.h"
#include "runtime/KernelCall.h"

namespace {

// A view of a kernel block of physical memory; start lies offset bytes into it.
class KernelPMem final : public PMem {
public:
    KernelPMem(uint32_t handle, uint32_t id, uint8_t* start, uint32_t offset, uint32_t size, uint32_t physical)
        : m_handle(handle)
        , m_id(id)
        , m_start(start)
        , m_offset(offset)
        , m_size(size)
        , m_physical(physical)
    {
    }

    ~KernelPMem() override { KernelCall::close(KernelHandleKind::physicalMemory, m_handle); }

    uint32_t size() override { return m_size; }
    uint8_t* address(uint32_t offset) override { return offset < m_size ? m_start + offset : nullptr; }
    uint32_t id() override { return m_id; }
    bool map(uint32_t process) override { return grant(process, 1); }
    bool unmap(uint32_t process) override { return grant(process, 0); }
    uint32_t blockOffset() override { return m_offset; }
    uint32_t physicalAddress(uint32_t offset) override
    {
        return m_physical && offset < m_size ? m_physical + offset : 0;
    }

private:
    bool grant(uint32_t process, uint32_t flag)
    {
        KernelCallBlock* block = KernelCall::block();
        setKernelBlockWord(block, KernelBlockOffset::pmemHandle, m_handle);
        setKernelBlockWord(block, KernelBlockOffset::pmemProcess, process);
        setKernelBlockWord(block, KernelBlockOffset::pmemGrant, flag);
        return KernelCall::invoke(block, KernelCall::mapPMem) == 1;
    }

    uint32_t m_handle;
    uint32_t m_id;
    uint8_t* m_start;
    uint32_t m_offset;
    uint32_t m_size;
    uint32_t m_physical; // of start; 0 hosted
};

// The view, or empty with the kernel's handle closed.
Ref<PMem> viewOf(uint32_t handle, uint32_t id, uint32_t blockAddress, uint32_t blockPhysical, uint32_t offset,
                 uint32_t size)
{
    Ref<PMem> memory(new KernelPMem(handle, id, reinterpret_cast<uint8_t*>(blockAddress + offset), offset, size,
                                    blockPhysical ? blockPhysical + offset : 0));
    if (!memory)
        KernelCall::close(KernelHandleKind::physicalMemory, handle);
    return memory;
}

}

PMem::~PMem() = default;

uint32_t PMem::id()
{
    return 0;
}

bool PMem::map(uint32_t)
{
    return false;
}

bool PMem::unmap(uint32_t)
{
    return false;
}

uint32_t PMem::blockOffset()
{
    return 0;
}

uint32_t PMem::physicalAddress(uint32_t)
{
    return 0;
}

Ref<PMem> PMem::create(uint32_t bytes, bool flag, uint32_t alignment)
{
    if (bytes == 0)
        return {};
    if (alignment == 0)
        alignment = Heap::pageSize;
    if ((alignment & (alignment - 1)) != 0)
        return {};
    // Blocks are page-aligned already; only a larger alignment needs slack.
    uint32_t const slack = alignment > Heap::pageSize ? alignment - Heap::pageSize : 0;
    if (bytes > 0xFFFFFFFFu - Heap::pageSize - slack)
        return {};
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::pmemUnused, 0);
    setKernelBlockWord(block, KernelBlockOffset::pmemSize, bytes + slack);
    reinterpret_cast<uint8_t*>(block)[KernelBlockOffset::pmemFlag] = flag ? 1 : 0;
    setKernelBlockWord(block, KernelBlockOffset::pmemHandle, 0);
    if (KernelCall::invoke(block, KernelCall::createPMem) != 1)
        return {};
    uint32_t const handle = kernelBlockWord(block, KernelBlockOffset::pmemHandle);
    uint32_t const base = kernelBlockWord(block, KernelBlockOffset::pmemAddress);
    uint32_t const id = kernelBlockWord(block, KernelBlockOffset::pmemId);
    uint32_t const physical = kernelBlockWord(block, KernelBlockOffset::pmemPhysical);
    if (handle == 0)
        return {};
    // Devices see the physical address, so that is the one to align.
    uint32_t const reference = physical ? physical : base;
    uint32_t const aligned = (reference + alignment - 1) & ~(alignment - 1);
    Ref<PMem> memory = viewOf(handle, id, base, physical, aligned - reference, bytes);
    // The kernel lets the creator's process open the block by its id. Nothing here
    // needs that, and a service of this process could then be made to open it for a
    // client of another process that names the id: only a grant (map) opens it.
    if (memory)
        memory->unmap(block->processId);
    return memory;
}

Ref<PMem> PMem::open(uint32_t id)
{
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::pmemId, id);
    setKernelBlockWord(block, KernelBlockOffset::pmemHandle, 0);
    if (KernelCall::invoke(block, KernelCall::openPMem) != 1)
        return {};
    uint32_t const handle = kernelBlockWord(block, KernelBlockOffset::pmemHandle);
    if (handle == 0)
        return {};
    return viewOf(handle, id, kernelBlockWord(block, KernelBlockOffset::pmemAddress),
                  kernelBlockWord(block, KernelBlockOffset::pmemPhysical), 0,
                  kernelBlockWord(block, KernelBlockOffset::pmemSize));
}
