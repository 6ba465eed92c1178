#pragma once

// The input of the image restore target, as the seed writer makes it: an option
// byte, the u32 block count of each target, then the files of the store that
// holds the image (each a u8 name length, the name, a u32 size and the bytes).
// The target's mutations leave the files as they are and go through what may
// follow them: a zero name length, then patch records (a u8 file index, a u32
// offset, a u8 length and the bytes written there).

#include "copyengine/image/ImageAccessor.h"

#include <cstdint>
#include <string>

namespace imagetest {

namespace RestoreOption {
constexpr uint8_t verify = 0x01;
constexpr uint8_t resize = 0x02;
constexpr uint8_t overlapIo = 0x04;
constexpr uint8_t twoTargets = 0x08;
// Patched files are taken as they are: without it the header is stored anew
// after the patches, each stream's data digest made from what its data now is,
// so that the restore reads the patched image instead of refusing it.
constexpr uint8_t keepDigests = 0x10;
}

// The name of the image the target restores.
constexpr char const* restoreImageName = "seed";

// The path of the image's header file in the store.
inline std::string restoreHeaderPath()
{
    return std::string(ImageAccessor::imagesDirectory) + "/" + restoreImageName + ".img/" + restoreImageName + ".img";
}
// Targets are cut to this size, so that a run stays quick.
constexpr uint32_t restoreTargetBlockLimit = 0x4000;

}
