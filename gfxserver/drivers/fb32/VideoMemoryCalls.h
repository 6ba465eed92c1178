#pragma once

// The host functions through which a display driver reaches the host's video
// memory: lock it (its address and bytes per line; the lock holds until the
// unlock), then unlock it naming the changed rectangle, or null when nothing changed.
#include <cstdint>

namespace VideoMemoryCalls {

constexpr char const* lockName = "ddLockVideo";
constexpr char const* unlockName = "ddUnlockVideo";

// Inclusive: right and bottom name the last changed pixel.
struct ChangedRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

using Lock = uint32_t (*)(void** address, uint32_t* pitch); // non-zero when locked
using Unlock = void (*)(ChangedRect const* changed);

}
