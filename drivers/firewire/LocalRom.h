#pragma once

#include <cstdint>

// This host's configuration ROM: a bus info block from the controller's bus
// options and GUID, a root directory, one SBP-2 style unit directory and two
// textual descriptor leaves, with their CRCs. Every quadlet is a value; the ROM
// page stores quadlets 0-4 as they are and the rest byte-swapped.
namespace LocalRom {

constexpr uint32_t quadlets = 42;
constexpr uint32_t busInfoQuadlets = 5;

void build(uint32_t busOptions, uint32_t guidHi, uint32_t guidLo, uint32_t (&rom)[quadlets]);

}
