#pragma once

// System images for host tests: where the system build put them (the variable
// KORVANE_IMAGE_DIR overrides the build's own directory), their bytes, and what
// mingw's objdump says about them.

#include "loader/pe/PeFile.h"

#include <cstdint>
#include <string>
#include <vector>

std::string imageDirectory();
std::string imagePath(std::string const& name);
// Empty when the file cannot be read.
std::vector<uint8_t> readImage(std::string const& path);
// objdump's output for the options ("-h", "-p") on the file.
std::string runObjdump(std::string const& options, std::string const& path);
// The file offset of an RVA inside a section's raw data; 0 (and a test failure)
// when no section holds file bytes for it.
uint32_t fileOffsetOf(PeFile const& pe, uint32_t rva);
