#pragma once

#include "runtime/ByteOrder.h"

#include <cstdint>

#pragma pack(push, 1)

// The 50-byte description of a display mode as a driver fills it; it goes to
// clients unchanged, so its layout is fixed.
struct ModeInfo {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerLine;
    uint8_t linearFrameBuffer; // non-zero: the mode can be drawn by writing memory at physicalAddress
    uint32_t physicalAddress;
    // The pixel format as the image library reads it: byte 0 non-zero for indexed
    // colours, u32 at 5 bits per pixel; for direct colours byte 11 to 16 red, green
    // and blue position and size, u32 masks at 21, 25 and 29.
    uint8_t pixelFormat[33];

    bool indexed() const { return pixelFormat[0] != 0; }
    uint32_t bitsPerPixel() const { return ByteOrder::readLe32(pixelFormat + 5); }
    uint32_t bytesPerPixel() const { return (bitsPerPixel() + 7) / 8; }

    // Describes a direct-colour format with the masks of red, green and blue.
    void setDirectColour(uint32_t bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
    {
        for (uint8_t& byte : pixelFormat)
            byte = 0;
        ByteOrder::writeLe32(pixelFormat + 5, bits);
        uint32_t const masks[3] = { redMask, greenMask, blueMask };
        for (int i = 0; i < 3; ++i) {
            uint8_t position = 0, size = 0;
            while (position < 32 && !(masks[i] >> position & 1))
                ++position;
            while (position + size < 32 && masks[i] >> (position + size) & 1)
                ++size;
            pixelFormat[11 + 2 * i] = position;
            pixelFormat[12 + 2 * i] = size;
            ByteOrder::writeLe32(pixelFormat + 21 + 4 * i, masks[i]);
        }
    }
};

// An element of the server's temporary mode table.
struct ModeEntry {
    ModeInfo info;
    uint32_t mode;
};

#pragma pack(pop)

static_assert(sizeof(ModeInfo) == 50, "the mode record crosses the driver boundary");
static_assert(sizeof(ModeEntry) == 54, "the mode table element");
