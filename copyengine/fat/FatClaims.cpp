#include "copyengine/fat/FatClaims.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"

Ref<FatClaims> FatClaims::create(uint32_t limit)
{
    uint64_t const words = (uint64_t(limit) + 31) / 32;
    // Both bit sets in one block.
    uint64_t const bytes = 2 * words * sizeof(uint32_t);
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return Ref<FatClaims>();
    auto* bits = static_cast<uint32_t*>(Heap::alloc(uint32_t(bytes)));
    if (!bits)
        return Ref<FatClaims>();
    Mem::fill8(bits, uint32_t(bytes), 0);
    Ref<FatClaims> claims(new FatClaims(bits, limit));
    if (!claims)
        Heap::free(bits);
    return claims;
}

FatClaims::FatClaims(uint32_t* bits, uint32_t limit)
    : m_bits(bits)
    , m_limit(limit)
    , m_claimed(bits)
    , m_directories(bits + (uint64_t(limit) + 31) / 32)
{
}

FatClaims::~FatClaims()
{
    Heap::free(m_bits);
}

bool FatClaims::markDirectory(uint32_t cluster)
{
    if (cluster >= m_limit || test(m_directories, cluster))
        return false;
    set(m_directories, cluster, true);
    return true;
}

void FatClaims::set(uint32_t* bits, uint32_t cluster, bool on)
{
    if (cluster >= m_limit)
        return;
    uint32_t const mask = uint32_t(1) << (cluster % 32);
    if (on)
        bits[cluster / 32] |= mask;
    else
        bits[cluster / 32] &= ~mask;
}
