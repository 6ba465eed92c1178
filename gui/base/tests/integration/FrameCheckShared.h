#pragma once

// What framecheck.exe shows, for the program and for the test that composes the
// expected screens: a frame whose root holds panel A (clipped to its rectangle),
// B inside A and C inside B, and D beside A. Once that is painted the program says
// "framecheck: ok ready"; a left press of the test's pointer on the root then moves
// B partly out of A, hides D and grows C.

#include <cstdint>

namespace FrameCheck {

struct Box {
    int32_t left, top; // in the parent
    uint32_t width, height;
    uint32_t colour;
};

constexpr int32_t frameLeft = 40;
constexpr int32_t frameTop = 30;
constexpr Box root { 0, 0, 400, 300, 0x00203040 };
constexpr Box panelA { 20, 20, 260, 180, 0x004080C0 };
constexpr Box boxB { 20, 20, 120, 90, 0x00E0C040 };
constexpr Box boxC { 10, 10, 40, 30, 0x00C03030 };
constexpr Box boxD { 300, 20, 80, 120, 0x0030A050 };

// Where the test presses, on the screen; it lies on the root alone.
constexpr int32_t press[2] = { frameLeft + 390, frameTop + 290 };

// The changes, in this order.
constexpr int32_t movedB[2] = { 180, 120 };
constexpr uint32_t grownC[2] = { 70, 50 };

}
