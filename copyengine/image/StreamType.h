#pragma once

#include <cstdint>

// What an image stream holds (the stream type record of its descriptor).
namespace StreamType {
constexpr uint32_t volume = 1; // a probed volume from its first block: a block stream
constexpr uint32_t plainData = 4; // every block of the source in order, unframed
constexpr uint32_t blockRange = 5; // an area outside the volumes: a block stream

constexpr bool isKnown(uint32_t type)
{
    return type == volume || type == plainData || type == blockRange;
}
}
