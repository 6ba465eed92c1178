/*
 * Keeps a list of address regions with their byte total and pairs it with the host memory calls.
 * reserve takes memory from the host and then records it; commit goes through reserve when it is
 * given no address, so release can later find what it took. Lookups walk the list from the front.
 * releaseAll gives the recorded reservations back to the host, while the destructor drops only the
 * records.
 */
#include "hostkernel/objects/RegionList.h"

#include "hostkernel/posix/HostVirtualMemory.h"

#include <cstring>
#include <new>

namespace HostKernel {

RegionList::~RegionList()
{
    // Forget the records; the memory belongs to whoever still uses it.
    while (!regions.isEmpty()) {
        auto* region = static_cast<Region*>(regions.head());
        regions.remove(region);
        delete region;
    }
}

RegionList::Region* RegionList::find(uint32_t address) const
{
    for (ListNode* node = regions.head(); node; node = node->next) {
        auto* region = static_cast<Region*>(node);
        // The end is computed in 64 bits: a region of 0x10000 bytes at 0xFFFF0000 ends at
        // 0x100000000, which would wrap to 0 in 32 bits and match nothing.
        if (address >= region->address && uint64_t(address) < uint64_t(region->address) + region->size)
            return region;
    }
    return nullptr;
}

bool RegionList::holds(uint32_t address) const
{
    return find(address) != nullptr;
}

bool RegionList::holdsRange(uint32_t address, uint32_t size) const
{
    Region const* region = find(address);
    return region && uint64_t(address) + size <= uint64_t(region->address) + region->size;
}

bool RegionList::record(uint32_t address, uint32_t size)
{
    auto* region = new (std::nothrow) Region;
    if (!region)
        return false;
    region->address = address;
    region->size = size;
    regions.insertFront(region);
    total += size;
    return true;
}

uint32_t RegionList::reserve(uint32_t address, uint32_t size)
{
    uint32_t base = hostReserve(address, size);
    if (base == 0)
        return 0;
    // Records the size the host answers for the reservation, not the one asked for, so that total
    // and the lookups follow it.
    if (!record(base, hostReservationSize(base))) {
        hostRelease(base);
        return 0;
    }
    return base;
}

void RegionList::release(uint32_t address)
{
    if (address == 0)
        return;
    if (Region* region = find(address)) {
        total -= region->size;
        regions.remove(region);
        delete region;
    }
    hostRelease(address);
}

uint32_t RegionList::commit(uint32_t address, uint32_t size, bool zero)
{
    bool reserved = false;
    if (address == 0) {
        address = reserve(0, size);
        if (address == 0)
            return 0;
        reserved = true;
    }
    if (hostCommit(address, size) == 0) {
        // Undoes only a reservation made by this call; a region the caller named stays reserved.
        if (reserved)
            release(address);
        return 0;
    }
    if (zero)
        std::memset(reinterpret_cast<void*>(address), 0, size);
    return address;
}

void RegionList::decommit(uint32_t address, uint32_t size)
{
    if (address != 0)
        hostDecommit(address, size);
}

void RegionList::releaseAll()
{
    while (!regions.isEmpty()) {
        auto* region = static_cast<Region*>(regions.head());
        regions.remove(region);
        hostRelease(region->address);
        delete region;
    }
    total = 0;
}

RegionList& hostRegions()
{
    static RegionList* regions = new RegionList; // lives as long as the host
    return *regions;
}

}
