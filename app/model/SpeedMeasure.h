#pragma once

#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// Read rates of drives for the speed test: reads only, never a write. A rate is
// in units of 1024 bytes per second, every block counted as 512 bytes.
namespace SpeedMeasure {
constexpr uint32_t durationMs = 10000;
constexpr uint32_t blocksPerRead = 256;
constexpr uint32_t bufferBytes = 0x20000;
constexpr uint32_t bufferAlignment = 0x10000;

// (blocks x 1000 / elapsed) / 2 in 64 bits, its low 32 bits; 0 for no time.
uint32_t rateOf(uint64_t blocks, uint32_t elapsedMs);
}

// Reads the drive from block 0 on, 256 blocks a request, for ten seconds of the
// system tick. A read short of 256 blocks sets *readError and still counts.
uint32_t measureDrive(Ref<BlockDev> drive, bool* readError);
// The drives read in parallel, one request each per cycle, all into one shared
// buffer; the rate is the sum over them.
uint32_t measureDrives(Ref<BlockDev> const* drives, uint32_t count, bool* readError);
