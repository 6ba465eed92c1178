#pragma once

// The application's pictures, drawn from code: nothing is taken from elsewhere.

#include "tools/imagemaker/GifWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<GifFrame> frames;
};

// The picture of that file name; no frames when the name is not one of ours.
Picture makePicture(std::string const& fileName);
