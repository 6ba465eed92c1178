/*
 * Creates or opens a block of kernel shared memory and wraps it in an object that owns the handle.
 * Both paths fill the call block, invoke the kernel and read the handle and address back from that
 * same block into a SharedBlock, whose destructor closes the handle. Granting and withdrawing
 * access are one kernel call with a flag of 1 or 0.
 */
#include "runtime/ShMem.h"

#include "runtime/KernelCall.h"

namespace {

class SharedBlock final : public ShMem {
public:
    SharedBlock(uint32_t handle, uint32_t id, uint32_t size, uint32_t type, uint32_t address)
        : m_handle(handle)
        , m_id(id)
        , m_size(size)
        , m_type(type)
        , m_address(address)
    {
    }

    ~SharedBlock() override
    {
        if (m_handle)
            KernelCall::close(KernelHandleKind::sharedMemory, m_handle);
    }

    uint32_t id() override { return m_id; }
    void map(uint32_t process) override { grant(process, 1); }
    void unmap(uint32_t process) override { grant(process, 0); }
    void* addressAt(uint32_t offset) override { return reinterpret_cast<void*>(m_address + offset); }
    void* address() override { return reinterpret_cast<void*>(m_address); }
    uint32_t size() override { return m_size; }
    uint32_t type() override { return m_type; }

private:
    void grant(uint32_t process, uint32_t flag)
    {
        KernelCallBlock* block = KernelCall::block();
        block->shMemHandle = m_handle;
        block->shMemGrant = flag;
        block->shMemProcess = process;
        KernelCall::invoke(block, KernelCall::mapShMem);
    }

    uint32_t m_handle;
    uint32_t m_id;
    uint32_t m_size;
    uint32_t m_type;
    uint32_t m_address;
};

// The handle belongs to the SharedBlock only if one was made. With an empty Ref no destructor will
// ever close it, so it is closed here.
void closeIfUnowned(Ref<ShMem> const& block, uint32_t handle)
{
    if (block.isEmpty() && handle)
        KernelCall::close(KernelHandleKind::sharedMemory, handle);
}

}

ShMem::~ShMem() = default;

Ref<ShMem> ShMem::create(uint32_t size)
{
    return create(size, 0, nullptr);
}

Ref<ShMem> ShMem::create(uint32_t size, uint32_t type)
{
    return create(size, type, nullptr);
}

Ref<ShMem> ShMem::create(uint32_t size, uint32_t type, void* wantedAddress)
{
    if (type >= typeCount)
        return Ref<ShMem>();
    KernelCallBlock* block = KernelCall::block();
    block->shMemAddress = reinterpret_cast<uint32_t>(wantedAddress);
    block->shMemSize = size;
    block->shMemType = type;
    // The result word is not looked at: a refusal leaves the handle 0.
    block->shMemHandle = 0;
    block->shMemId = 0;
    KernelCall::invoke(block, KernelCall::createShMem);
    uint32_t const handle = block->shMemHandle;
    uint32_t const id = block->shMemId;
    // The address word went in as the wanted address, so it means something only together with a
    // handle; without one the object reports null.
    uint32_t const address = handle ? block->shMemAddress : 0;
    Ref<ShMem> made(new SharedBlock(handle, id, size, type, address));
    closeIfUnowned(made, handle);
    return made;
}

Ref<ShMem> ShMem::open(uint32_t id)
{
    KernelCallBlock* block = KernelCall::block();
    block->shMemId = id;
    block->shMemHandle = 0;
    KernelCall::invoke(block, KernelCall::openShMem);
    uint32_t const handle = block->shMemHandle;
    if (handle == 0)
        return Ref<ShMem>();
    // Size, type and address come from the kernel's answer, since the opener knows nothing but the
    // id.
    Ref<ShMem> opened(new SharedBlock(handle, id, block->shMemSize, block->shMemType, block->shMemAddress));
    closeIfUnowned(opened, handle);
    return opened;
}
