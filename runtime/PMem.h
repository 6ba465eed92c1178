#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// Physically contiguous memory: transfer memory that block devices reach through
// BlockDev::attach (transfers address it by byte offset) and, on a machine, the
// memory that devices reach by DMA at its physical address.
class OSCORE_API PMem : public Object {
public:
    static constexpr uint32_t noId = 0;

    // bytes of memory whose start is a multiple of alignment (a power of two; 0
    // means page alignment): its physical address on a machine, else its
    // address. The flag picks the memory pool where the platform has more than
    // one; the hosted system has one. Empty when nothing can be had.
    static Ref<PMem> create(uint32_t bytes, bool flag = true, uint32_t alignment = 0);
    // The kernel's block of that id, whole, for a process the creator granted it
    // to (map); empty when the kernel does not open it for this process.
    static Ref<PMem> open(uint32_t id);

    ~PMem() override;

    virtual uint32_t size() = 0;
    // The address of a byte offset; null at or beyond the size.
    virtual uint8_t* address(uint32_t offset) = 0;
    // The kernel's id of the block, which another process opens; noId for memory
    // that only this process knows.
    virtual uint32_t id();
    // Lets the process open the block / withdraws that; false without a kernel block.
    virtual bool map(uint32_t process);
    virtual bool unmap(uint32_t process);
    // The offset of address(0) within the kernel's block (a creator's alignment
    // may move it up; an opener sees the whole block).
    virtual uint32_t blockOffset();
    // The machine's (bus) address of a byte offset, which device DMA uses; 0 at or
    // beyond the size, and hosted, where there are no physical addresses.
    virtual uint32_t physicalAddress(uint32_t offset);

protected:
    PMem() = default;
};
