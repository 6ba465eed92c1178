#pragma once

#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// The address in attached memory of a shared transfer of count blocks at a byte
// offset; null when no memory is attached or the transfer would run past it.
inline uint8_t* sharedTransferAddress(Ref<PMem> const& memory, uint32_t byteOffset, uint32_t count, uint32_t blockSize)
{
    uint8_t* address = memory ? memory->address(byteOffset) : nullptr;
    if (!address || uint64_t(byteOffset) + uint64_t(count) * blockSize > memory->size())
        return nullptr;
    return address;
}
