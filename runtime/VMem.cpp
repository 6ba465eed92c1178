/*
 * Turns each request into a single kernel call: the method takes the block from
 * KernelCall::block(), writes its arguments there, then invokes a call number and converts the
 * 32-bit answer to a pointer where one is due. The arguments travel only in the block, so they
 * must be in place before invoke. Shorter overloads forward to the longest one, with null, zero or
 * false for what the caller left out.
 */
#include "runtime/VMem.h"

#include "runtime/KernelCall.h"

namespace {
// The low 12 bits of an address, its offset within a 4096-byte page.
constexpr uint32_t pageOffsetMask = 0xFFF;

uint32_t word(void* address)
{
    return reinterpret_cast<uint32_t>(address);
}

void* address(uint32_t word)
{
    return reinterpret_cast<void*>(word);
}
}

void* VMem::alloc(uint32_t size)
{
    return alloc(size, nullptr);
}

void* VMem::alloc(uint32_t size, void* wanted)
{
    KernelCallBlock* block = KernelCall::block();
    block->vmemSize = size;
    block->vmemAddress = word(wanted);
    return address(KernelCall::invoke(block, KernelCall::vmemAlloc));
}

void* VMem::commit(uint32_t size)
{
    return commit(size, 0, nullptr);
}

void* VMem::commit(uint32_t size, uint32_t ignored)
{
    return commit(size, ignored, nullptr);
}

void* VMem::commit(uint32_t size, uint32_t, void* wanted)
{
    KernelCallBlock* block = KernelCall::block();
    block->vmemSize = size;
    block->vmemAddress = word(wanted);
    return address(KernelCall::invoke(block, KernelCall::vmemCommit));
}

void VMem::free(void* region)
{
    KernelCallBlock* block = KernelCall::block();
    block->vmemAddress = word(region);
    KernelCall::invoke(block, KernelCall::vmemFree);
}

void VMem::decommit(void* region, uint32_t size)
{
    KernelCallBlock* block = KernelCall::block();
    block->vmemAddress = word(region);
    block->vmemSize = size;
    KernelCall::invoke(block, KernelCall::vmemRelease);
}

void* VMem::reserve(uint32_t size)
{
    KernelCallBlock* block = KernelCall::block();
    // Size and address go in the shMem fields here and in unreserve, not in the vmem fields that
    // the other methods fill.
    block->shMemSize = size;
    return address(KernelCall::invoke(block, KernelCall::reserveAddressSpace));
}

void VMem::unreserve(void* region)
{
    KernelCallBlock* block = KernelCall::block();
    block->shMemAddress = word(region);
    KernelCall::invoke(block, KernelCall::releaseAddressSpace);
}

void* VMem::map(uint32_t physicalAddress, uint32_t size, bool a)
{
    return map(physicalAddress, size, a, false);
}

void* VMem::map(uint32_t physicalAddress, uint32_t size, bool a, bool b)
{
    KernelCallBlock* block = KernelCall::block();
    block->physicalAddress = physicalAddress;
    block->vmemAddress = 0;
    block->vmemSize = size;
    block->mapFlagA = a ? 1 : 0;
    block->mapFlagB = b ? 1 : 0;
    uint32_t const page = KernelCall::invoke(block, KernelCall::vmemMapPhysical);
    // Checked before the offset is added: a failed mapping of 0x10000123 would otherwise answer
    // 0x123, which a caller's null check lets through.
    if (page == 0)
        return nullptr;
    // The kernel maps whole pages; the caller wants its own byte.
    return address(page + (physicalAddress & pageOffsetMask));
}
