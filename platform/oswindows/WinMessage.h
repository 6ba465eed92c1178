#pragma once

#include <cstdint>

// A message of the window manager as a window group hands it out. The layout is
// fixed: readers take the fields by byte offset.
struct WinMessage {
    uint32_t reserved = 0;
    uint32_t kind = 0; // offset 4, one of WinMessageKind
    uint32_t timestamp = 0; // offset 8, Sys::info(0) when the input came
    int32_t x = 0; // offset 12, window coordinates (screen ones with window 0)
    int32_t y = 0;
    int32_t dx = 0; // offset 20, pointer motion
    int32_t dy = 0;
    uint32_t button = 0; // offset 28, the button that changed (press, release), or those held (drag)
    uint32_t key = 0; // offset 32, key position
    uint32_t keyFlags = 0; // offset 36, modifier bits: 0x01 shift, 0x08 control, 0x40 alt (others below), WinKeyFlag
    uint32_t window = 0; // offset 40, 0 when not addressed to a window
    uint32_t width = 0; // offset 44
    uint32_t height = 0;
    uint8_t character = 0; // offset 52, Latin-1, 0 when none
    uint8_t padding[3] = {};
};
static_assert(sizeof(WinMessage) == 56, "window message record");

namespace WinMessageKind {
enum : uint32_t {
    mousePress = 1,
    mouseRelease = 2,
    pointerEntered = 3,
    pointerLeft = 4,
    mouseDrag = 5,
    mouseMove = 6,
    keyPress = 7,
    keyRelease = 8,
    activated = 10,
    deactivated = 11,
    windowRaised = 12, // state report: a window came to the front
    exposed = 15,
    windowShown = 17, // state report
    windowHidden = 18, // state report
};
}

// Bits of WinMessage::keyFlags above the host's modifier bits.
namespace WinKeyFlag {
enum : uint32_t {
    // A press of a key that is already down: the keyboard's repeat, not a new press.
    repeat = 1u << 16,
};
}

// Mouse buttons in WinMessage::button.
namespace WinButton {
enum : uint32_t { left = 1, right = 2, middle = 4 };
}
