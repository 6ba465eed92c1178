#pragma once

// The messages between the host and korvane-view over a Unix sequenced-packet
// socket: one message to a packet, each a u32 type and a fixed body, read only
// when the packet has exactly the type's size. The host sends the video memory's
// descriptor with the hello. No library headers: both sides share it.

#include <cstdint>

namespace ViewerProtocol {

enum : uint32_t {
    // host to viewer
    helloType = 1,  // with the video memory's file descriptor
    modeType = 2,
    damageType = 3,
    // viewer to host
    keyType = 16,
    pointerType = 17,
    closeType = 18,
};

constexpr uint32_t titleBytes = 128;

struct Hello {
    uint32_t type;
    uint32_t memoryBytes; // size of the shared video memory
    uint32_t width;       // the current mode
    uint32_t height;
    uint32_t pitch;       // bytes per line
    char title[titleBytes]; // NUL-terminated
};

struct Mode {
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
};

// Changed pixels, half-open: [left, right) x [top, bottom), inside the mode.
struct Damage {
    uint32_t type;
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
};

struct Key {
    uint32_t type;
    uint32_t code;
    uint32_t modifiers;
    uint32_t character; // 0 to 255
    uint32_t pressed;   // 0 or 1
};

// The pointer at a position of the mode, with the buttons held.
struct Pointer {
    uint32_t type;
    uint32_t x;
    uint32_t y;
    uint32_t buttons;
};

struct Close {
    uint32_t type;
};

// The size a message of that type must have; 0 for an unknown type.
inline uint32_t messageSize(uint32_t type)
{
    switch (type) {
    case helloType: return sizeof(Hello);
    case modeType: return sizeof(Mode);
    case damageType: return sizeof(Damage);
    case keyType: return sizeof(Key);
    case pointerType: return sizeof(Pointer);
    case closeType: return sizeof(Close);
    default: return 0;
    }
}

// Bigger than any message, so that a longer packet shows as one.
constexpr uint32_t receiveBytes = 256;
static_assert(sizeof(Hello) < receiveBytes, "receive buffer");

}
