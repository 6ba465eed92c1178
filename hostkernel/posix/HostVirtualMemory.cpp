/*
 * Manages address space in two steps: reserving maps inaccessible pages and notes base and size in
 * a map, and committing or decommitting changes the protection of pages inside one noted
 * reservation. Releasing unmaps the whole reservation and drops its entry. One mutex guards the
 * map, and a TerminationGuard is set up before each lock so that a thread is not unwound while it
 * holds the mutex.
 */
#include "hostkernel/posix/HostVirtualMemory.h"

#include "hostkernel/posix/HostThread.h"

#include <map>
#include <mutex>
#include <sys/mman.h>

namespace HostKernel {

namespace {

// Both live as long as the host: threads may still release memory while the
// process exits.
std::mutex& reservationLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// base -> size of every live reservation.
std::map<uint32_t, uint32_t>& reservations()
{
    static auto* table = new std::map<uint32_t, uint32_t>;
    return *table;
}

uint64_t roundUp(uint64_t value)
{
    // Works in 64 bits so that an end near 4 GiB does not wrap: 5000 gives 8192, and 0xFFFFF001
    // gives 0x100000000.
    return (value + hostPageSize - 1) & ~uint64_t(hostPageSize - 1);
}

// The reservation that holds [address, end), or reservations().end().
std::map<uint32_t, uint32_t>::iterator holding(uint32_t address, uint64_t end)
{
    auto& table = reservations();
    // Reservations do not overlap, so only the last base at or below address can hold it. With
    // 0x10000 of size 0x4000, the range 0x12000 to 0x13000 is found; one that ends at 0x15000 is
    // not.
    auto it = table.upper_bound(address);
    if (it == table.begin())
        return table.end();
    --it;
    if (uint64_t(it->first) + it->second < end)
        return table.end();
    return it;
}

}

uint32_t hostReserve(uint32_t address, uint32_t size)
{
    uint64_t length = roundUp(size);
    // A longer length would round to 4 GiB, which the map's 32-bit size cannot hold.
    if (length == 0 || length > 0xFFFFF000u || (address & (hostPageSize - 1)))
        return 0;
    // Covers mmap and the map entry together; a termination between them would leave pages that no
    // entry names.
    TerminationGuard guard;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (address)
        flags |= MAP_FIXED_NOREPLACE;
    void* base = mmap(reinterpret_cast<void*>(address), length, PROT_NONE, flags, -1, 0);
    if (base == MAP_FAILED)
        return 0;
    // Kernels that do not know MAP_FIXED_NOREPLACE take the address as a hint and may map
    // elsewhere.
    if (address && reinterpret_cast<uint32_t>(base) != address) {
        munmap(base, length);
        return 0;
    }
    std::lock_guard<std::mutex> hold(reservationLock());
    reservations()[reinterpret_cast<uint32_t>(base)] = static_cast<uint32_t>(length);
    return reinterpret_cast<uint32_t>(base);
}

uint32_t hostCommit(uint32_t address, uint32_t size)
{
    if (size == 0)
        return 0;
    // Must come before the lock below: hostReserve takes the same mutex, which is not recursive.
    if (address == 0) {
        address = hostReserve(0, size);
        if (address == 0)
            return 0;
    }
    // Address 0x10010 with size 0x1000 touches two pages: first is 0x10000 and end is 0x12000.
    uint32_t first = address & ~(hostPageSize - 1);
    uint64_t end = roundUp(uint64_t(address) + size);
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(reservationLock());
    if (holding(first, end) == reservations().end())
        return 0;
    if (mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return 0;
    return address;
}

bool hostDecommit(uint32_t address, uint32_t size)
{
    if (address == 0 || size == 0)
        return false;
    uint32_t first = address & ~(hostPageSize - 1);
    uint64_t end = roundUp(uint64_t(address) + size);
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(reservationLock());
    if (holding(first, end) == reservations().end())
        return false;
    void* start = reinterpret_cast<void*>(first);
    // Drops the contents, so pages committed again read as zero; mprotect alone would keep the old
    // bytes.
    madvise(start, end - first, MADV_DONTNEED);
    return mprotect(start, end - first, PROT_NONE) == 0;
}

bool hostRelease(uint32_t address)
{
    if (address == 0)
        return false;
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(reservationLock());
    auto it = reservations().find(address);
    if (it == reservations().end())
        return false;
    // Unmapped and erased under one lock: a hostReserve that gets the same base at once can note
    // it only after the old entry is gone.
    munmap(reinterpret_cast<void*>(it->first), it->second);
    reservations().erase(it);
    return true;
}

uint32_t hostReservationSize(uint32_t address)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(reservationLock());
    auto it = reservations().find(address);
    return it == reservations().end() ? 0 : it->second;
}

}
