/*
 * Conversion goes pixel by pixel through RGB: the source image decodes its value, the screen image
 * encodes it, and the copy stores it. The copy's pixels live in a PixelBuffer, which owns a heap
 * block and frees it when its last reference goes. Each failure gives an empty reference, and the
 * client's image is left unchanged.
 */
#include "gfxserver/server/Converter.h"

#include "runtime/Heap.h"

namespace {

// Pixels in the server's own heap.
class PixelBuffer final : public BitmapFace {
public:
    static Ref<PixelBuffer> create(Dim size, uint32_t bytesPerPixel)
    {
        // Both products are taken in 64 bits, so a huge size is refused rather than wrapped. The
        // largest block allowed is 0x4000000 bytes, for example 4096 by 4096 pixels of 4 bytes.
        uint64_t const bytesPerLine = uint64_t(size.width) * bytesPerPixel;
        uint64_t const bytes = bytesPerLine * size.height;
        if (bytes == 0 || bytes > 0x4000000)
            return Ref<PixelBuffer>();
        auto* const memory = static_cast<uint8_t*>(Heap::alloc(uint32_t(bytes)));
        if (!memory)
            return Ref<PixelBuffer>();
        return Ref<PixelBuffer>(new PixelBuffer(memory, size, uint32_t(bytesPerLine)));
    }
    ~PixelBuffer() override { Heap::free(m_memory); }

    Dim size() override { return m_size; }
    uint8_t* pixels() override { return m_memory; }
    uint32_t bytesPerLine() override { return m_bytesPerLine; }
    uint32_t format() override { return 0; }
    uint32_t globalId() override { return 0; }
    void setGlobalId(uint32_t) override {}

private:
    PixelBuffer(uint8_t* memory, Dim size, uint32_t bytesPerLine)
        : m_memory(memory)
        , m_size(size)
        , m_bytesPerLine(bytesPerLine)
    {
    }

    uint8_t* m_memory;
    Dim m_size;
    uint32_t m_bytesPerLine;
};

}

namespace Converter {

Ref<Image> adapt(Ref<Image> const& image, Ref<Image> const& screen)
{
    if (!image || !screen || !image->pixelPlane())
        return Ref<Image>();
    // The caller gets the same object here, not a copy, so later changes to its pixels show
    // through.
    if (image->sameFormat(*screen))
        return image;
    if (screen->indexed() || screen->bytesPerPixel() == 0)
        return Ref<Image>();
    Dim const size = image->size();
    Ref<PixelBuffer> buffer = PixelBuffer::create(size, screen->bytesPerPixel());
    Ref<Image> copy = Image::create();
    if (!buffer || !copy)
        return Ref<Image>();
    copy->setFormat(screen->formatBlock());
    copy->setColourSelector(screen->colourSelector());
    // The plane must be attached before the loop, since that is where setPixel stores its values.
    copy->setPixelPlane(buffer);
    copy->setMaskPlane(image->maskPlane());
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x)
            copy->setPixel(x, y, screen->fromRgb(image->toRgb(image->pixel(x, y))));
    }
    return copy;
}

}
