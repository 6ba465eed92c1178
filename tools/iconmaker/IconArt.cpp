/*
 * Draws the dialog icons by testing every pixel of a square against circles and rectangles. draw
 * takes the colours from lookOf, then writes one palette index per pixel: the distance from the
 * centre picks ground, rim or badge, and signAt is asked only within the badge. The palette built
 * in draw has to keep the order of the header's index constants.
 */
#include "tools/iconmaker/IconArt.h"

namespace IconArt {
namespace {

struct Look {
    uint32_t badge;
    uint32_t rim;
    uint32_t sign;
};

Look lookOf(Icon icon)
{
    switch (icon) {
    case Icon::exclamation:
        return { 0xFFD200, 0x806000, 0x000000 };
    case Icon::information:
        return { 0x2A64C8, 0x102850, 0xFFFFFF };
    case Icon::error:
        return { 0xD02020, 0x600000, 0xFFFFFF };
    }
    return { 0, 0, 0 };
}

bool inRect(int x, int y, int left, int top, int right, int bottom)
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

// Coordinates are doubled so that the centre (15.5, 15.5) is a whole number.
bool signAt(Icon icon, int x, int y)
{
    switch (icon) {
    case Icon::exclamation:
        return inRect(x, y, 14, 6, 17, 19) || inRect(x, y, 14, 22, 17, 25);
    case Icon::information:
        return inRect(x, y, 14, 6, 17, 9) || inRect(x, y, 14, 12, 17, 25) || inRect(x, y, 12, 12, 13, 13)
            || inRect(x, y, 12, 24, 19, 25);
    case Icon::error: {
        int const dx = 2 * x + 1 - int(side);
        int const dy = 2 * y + 1 - int(side);
        if (dx < -15 || dx > 15 || dy < -15 || dy > 15)
            return false;
        // Both differences are even, so an arm is at most three pixels wide in a row: x - y from
        // -1 to 1, or x + y from 30 to 32.
        return (dx - dy <= 3 && dy - dx <= 3) || (dx + dy <= 3 && -dx - dy <= 3);
    }
    }
    return false;
}

}

GifWriter::Picture draw(Icon icon)
{
    Look const look = lookOf(icon);
    GifWriter::Picture picture;
    picture.width = side;
    picture.height = side;
    picture.palette = { 0xFFFFFF, look.badge, look.rim, look.sign };
    picture.transparent = clear;
    picture.pixels.assign(side * side, clear);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            int const dx = 2 * int(x) + 1 - int(side);
            int const dy = 2 * int(y) + 1 - int(side);
            int const distance = dx * dx + dy * dy; // four times the squared distance
            uint8_t& pixel = picture.pixels[y * side + x];
            // In row 15, x = 0 gives 31 * 31 + 1 = 962 and stays clear, x = 1 gives 842 and is
            // rim, x = 3 gives 626 and is badge.
            if (distance <= 26 * 26)
                pixel = signAt(icon, int(x), int(y)) ? sign : badge;
            else if (distance <= 31 * 31)
                pixel = rim;
        }
    }
    return picture;
}

}
