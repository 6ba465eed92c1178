#pragma once

#include <cstdint>

// The largest contiguous transfer the platform grants for a drive: the most bytes
// that one transfer through transfer memory moves at once. The host's drives take
// 4 MiB in one call, which the host moves in one system call; the system's own
// drivers move at most 128 KiB of physically contiguous memory by DMA. The copies
// make their contiguous chunks no larger; their units stay the granularity of
// errors, retries and rescue.
namespace TransferLimit {

constexpr uint32_t hostDriveBytes = 0x400000;
constexpr uint32_t machineBytes = 0x20000;

// The limit for the drives of the machine this program runs on: the host's when the
// host kernel runs it, else the system's own.
uint32_t contiguousBytes();

}
