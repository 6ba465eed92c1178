#pragma once

// The host functions the terminal reaches by name (HostCall::hostFunction): the
// keyboard ring and the video memory. Absent on hosts without a display.
#include <cstdint>

namespace TerminalHostCalls {

constexpr char const* keyboardEventName = "getKeyboardEvent";
// Waits for the next event of the ring: u32 key code, u32 modifier mask, u8
// character, u8 pressed (1 down, 0 up).
using GetKeyboardEvent = void (*)(void* event);
constexpr uint32_t keyEventBytes = 10;

constexpr char const* lockVideoName = "ddLockVideo";
// The video memory's address and bytes per line; the memory stays locked until
// the unlock. Pixels are 32 bits, blue in the low byte.
using LockVideo = uint32_t (*)(void** address, uint32_t* pitch);
constexpr char const* unlockVideoName = "ddUnlockVideo";
// The changed rectangle {left, top, right, bottom}, inclusive, or null.
using UnlockVideo = void (*)(int32_t const* rectangle);
// The display's first mode, which the host sets at start.
constexpr uint32_t videoHeight = 480;

}
