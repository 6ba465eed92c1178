#pragma once

#include "platform/osgraphics/BitmapFactoryInt.h"

#include <utility>
#include <vector>

// Keeps what it is asked to make; its images answer their size and hold the pixels.
class KeptImage final : public Image {
public:
    KeptImage(Dim size, std::vector<uint32_t> pixels)
        : m_size(size)
        , pixels(std::move(pixels))
    {
    }
    Dim size() override { return m_size; }
    Ref<Image> copy() override { return Ref<Image>(new KeptImage(m_size, pixels)); }
    uint32_t serverHandle() override { return 0; }

    Dim m_size;
    std::vector<uint32_t> pixels;
};

class KeepingFactory final : public BitmapFactoryInt {
public:
    Ref<Image> createImage(Dim size, uint32_t const* pixels) override
    {
        ++made;
        return Ref<Image>(new KeptImage(size, std::vector<uint32_t>(pixels, pixels + size.width * size.height)));
    }
    int made = 0;
};
