#pragma once

// A fuzz target's input as a file for code that opens files by path: one memory
// file per program, refilled with each input; its path under /proc.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

inline std::string memoryFile(uint8_t const* data, size_t size)
{
    static int const file = memfd_create("fuzz-input", 0);
    ftruncate(file, 0);
    pwrite(file, data, size, 0);
    return "/proc/self/fd/" + std::to_string(file);
}
