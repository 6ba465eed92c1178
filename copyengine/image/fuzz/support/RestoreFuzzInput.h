#pragma once

// The input of the image restore target, as the seed writer makes it: an option
// byte, the u32 block count of each target, then the files of the store that
// holds the image (each a u8 name length, the name, a u32 size and the bytes).

#include <cstdint>

namespace imagetest {

namespace RestoreOption {
constexpr uint8_t verify = 0x01;
constexpr uint8_t resize = 0x02;
constexpr uint8_t overlapIo = 0x04;
constexpr uint8_t twoTargets = 0x08;
}

// The name of the image the target restores.
constexpr char const* restoreImageName = "seed";
// Targets are cut to this size, so that a run stays quick.
constexpr uint32_t restoreTargetBlockLimit = 0x4000;

}
