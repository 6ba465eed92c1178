#pragma once

// The host's count of transfer data that the CPU copies on its way between a drive
// and the memory a copy reads or writes (HostCall::Counters). Every place that
// copies such data with the CPU adds its bytes; off the host nothing is counted.
#include "platform/hostcall/HostFunction.h"

#include <atomic>
#include <cstdint>

namespace CopyCount {

namespace Detail {
// The host's function once looked up; absentFunction when the host has none.
constexpr uintptr_t notLookedUp = 0;
constexpr uintptr_t absentFunction = 1;
inline std::atomic<uintptr_t> countFunction { notLookedUp };
}

// Adds bytes that the CPU copied.
inline void add(uint32_t bytes)
{
    if (bytes == 0)
        return;
    uintptr_t function = Detail::countFunction.load(std::memory_order_relaxed);
    if (function == Detail::notLookedUp) {
        auto const found = HostCall::hostLibraryFunction<HostCall::Counters::CountCopies>(
            HostCall::countersLibrary, HostCall::Counters::countCopiesName);
        function = found ? reinterpret_cast<uintptr_t>(found) : Detail::absentFunction;
        Detail::countFunction.store(function, std::memory_order_relaxed);
    }
    if (function != Detail::absentFunction)
        reinterpret_cast<HostCall::Counters::CountCopies>(function)(bytes);
}

// The bytes counted so far in this run; 0 off the host.
inline uint64_t counted()
{
    auto const read = HostCall::hostLibraryFunction<HostCall::Counters::CopiesCounted>(
        HostCall::countersLibrary, HostCall::Counters::copiesCountedName);
    return read ? read() : 0;
}

}
