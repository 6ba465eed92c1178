#include "platform/oswindows/PointerShapes.h"

namespace {

// '#' black, '.' white, ' ' the screen.
constexpr char const* arrowRows[] = {
    "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ", "#....#      ", "#.....#     ",
    "#......#    ", "#.......#   ", "#........#  ", "#.........# ", "#......#####", "#...#..#    ", "#..##..#    ",
    "#.#  #..#   ", "##   #..#   ", "#     #..#  ", "      #..#  ", "       ##   ",
};

constexpr char const* handRows[] = {
    "     ##         ", "    #..#        ", "    #..#        ", "    #..#        ", "    #..###      ",
    "    #..#..###   ", "    #..#..#..## ", " ## #..#..#..#.#", "#..##........#.#", "#...#..........#",
    " #.............#", "  #............#", "  #...........# ", "   #..........# ", "   #.........#  ",
    "    #........#  ", "    #........#  ", "    ##########  ",
};

// An hourglass.
constexpr char const* waitRows[] = {
    "###########", "#.........#", " #.......# ", " #.#####.# ", "  #.###.#  ", "   #.#.#   ", "    #.#    ",
    "   #...#   ", "  #..#..#  ", " #...#...# ", " #..###..# ", " #.#####.# ", "#.........#", "###########",
};

struct Drawn {
    char const* const* rows;
    uint32_t height;
    Point hotSpot;
};

constexpr uint32_t lengthOf(char const* row)
{
    uint32_t length = 0;
    while (row[length])
        ++length;
    return length;
}

Drawn drawn(uint32_t shape)
{
    if (shape == PointerShapes::hand)
        return { handRows, sizeof handRows / sizeof handRows[0], Point(5, 0) };
    if (shape == PointerShapes::wait)
        return { waitRows, sizeof waitRows / sizeof waitRows[0], Point(5, 6) };
    return { arrowRows, sizeof arrowRows / sizeof arrowRows[0], Point(0, 0) };
}

}

namespace PointerShapes {

Picture picture(uint32_t shape)
{
    Drawn const pointer = drawn(shape);
    return { Dim(lengthOf(pointer.rows[0]), pointer.height), pointer.hotSpot };
}

void pixels(uint32_t shape, uint32_t* out)
{
    Drawn const pointer = drawn(shape);
    uint32_t const width = lengthOf(pointer.rows[0]);
    for (uint32_t y = 0; y < pointer.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            char const c = pointer.rows[y][x];
            *out++ = c == '#' ? 0xFF000000 : c == '.' ? 0xFFFFFFFF : 0;
        }
    }
}

}
