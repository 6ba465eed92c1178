#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// Address space and pages of the calling process, as the kernel hands them out.
// Every answer is the kernel's; a null address means failure.
class OSCORE_API VMem {
public:
    // Reserves address space (at the address when it is given, else anywhere).
    static void* alloc(uint32_t size);
    static void* alloc(uint32_t size, void* address);
    // Commits pages; without an address the kernel chooses one. The middle
    // argument is accepted and ignored.
    static void* commit(uint32_t size);
    static void* commit(uint32_t size, uint32_t ignored);
    static void* commit(uint32_t size, uint32_t ignored, void* address);
    static void free(void* address);
    static void decommit(void* address, uint32_t size);
    // Address space outside the process's own records.
    static void* reserve(uint32_t size);
    static void unreserve(void* address);
    // Maps a physical range (device registers); answers the address of the
    // physical address's own byte, null on failure. The flags pass to the kernel.
    static void* map(uint32_t physicalAddress, uint32_t size, bool a);
    static void* map(uint32_t physicalAddress, uint32_t size, bool a, bool b);
};
