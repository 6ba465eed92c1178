#pragma once

// The address regions one owner has reserved (a process, or the kernel itself for
// shared and physical memory and message data), with their byte total.

#include "hostkernel/objects/List.h"

#include <cstdint>

namespace HostKernel {

class RegionList {
public:
    RegionList() = default;
    ~RegionList();
    RegionList(RegionList const&) = delete;
    RegionList& operator=(RegionList const&) = delete;

    // Reserves and records; answers the base or 0.
    uint32_t reserve(uint32_t address, uint32_t size);
    // Removes the record that holds address (first match) and releases the
    // reservation at address; nothing for 0.
    void release(uint32_t address);
    // Commits; with address 0 reserves (and records) first. Zero-fills on request.
    uint32_t commit(uint32_t address, uint32_t size, bool zero);
    void decommit(uint32_t address, uint32_t size);
    // Records a reservation made elsewhere.
    bool record(uint32_t address, uint32_t size);
    bool holds(uint32_t address) const;
    // True when one recorded region holds all of [address, address + size).
    bool holdsRange(uint32_t address, uint32_t size) const;

    uint32_t totalBytes() const { return total; }
    // Releases every recorded reservation.
    void releaseAll();

private:
    struct Region : ListNode {
        uint32_t address = 0;
        uint32_t size = 0;
    };

    Region* find(uint32_t address) const;

    _List regions;
    uint32_t total = 0;
};

// The kernel's own reservations: shared and physical memory and message data.
RegionList& hostRegions();

}
