#pragma once

// Address-space reservations with committed and decommitted pages, on mmap,
// mprotect and madvise. Committed pages are readable, writable and executable;
// fresh pages read as zero. A reservation is released whole, by its base address.

#include <cstdint>

namespace HostKernel {

constexpr uint32_t hostPageSize = 4096;

// Reserves size bytes (rounded up to pages) at address, or anywhere when address is
// 0; answers the base or 0. A wanted address that is taken gives 0.
uint32_t hostReserve(uint32_t address, uint32_t size);
// Commits the pages that cover [address, address + size) inside one reservation;
// with address 0 reserves first. Answers the address or 0.
uint32_t hostCommit(uint32_t address, uint32_t size);
// Decommits the pages that cover the range (their contents are lost).
bool hostDecommit(uint32_t address, uint32_t size);
// Releases the reservation whose base is address.
bool hostRelease(uint32_t address);
// The size of the reservation based at address, 0 when none.
uint32_t hostReservationSize(uint32_t address);

}
