#pragma once

// The host's own program loader: it maps program images without imports (the
// loader service and the start-up stub) from the add-on packet, and remembers
// where every image lies, for the exception report.

#include <cstdint>

namespace HostKernel {

// Loads the named add-on file as a program image: checks the headers, sections
// and relocations, maps it into fresh pages (never freed), copies the sections and
// relocates it. Answers the address of its entry point, or 0 (a missing file sets
// last error 0x10001; every failure writes a line through the console sink).
// Runs under the kernel lock.
uint32_t loadProgramImage(char const* name);

// Loads an image from bytes in memory (the loading steps after the file lookup).
uint32_t loadProgramBytes(char const* name, uint8_t const* bytes, uint32_t size);

struct LoadedImage {
    char name[32];
    uint32_t base;
    uint32_t size;
    uint32_t preferredBase;
};

// The loaded image that holds the address; false when none does.
bool findLoadedImage(uint32_t address, LoadedImage& image);

}
