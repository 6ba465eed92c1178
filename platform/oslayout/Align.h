#pragma once

#include <cstdint>

// The alignment codes of the layout parameters (LayoutItem::setAlignment and
// setContentAlignment), per axis. Either axis takes every code: left and top are
// the start, right and bottom the end, centre and middle the centre; justified
// spreads the free room into the gaps between children; any other code is the
// start.
struct Align {
    enum : uint32_t {
        asItem = 0, // a child's content alignment only: the item's alignment
        left = 1,
        right = 2,
        centre = 3,
        top = 4,
        middle = 5,
        bottom = 6,
        justified = 7,
    };
};
