/*
 * Keeps two pixel buffers, the saved screen and the screen with the pointer drawn in, in a pixel
 * type that create picks. Callers either store background pixels one by one with setUnder, or fill
 * the row buffers directly and then have a compose method lay the shape over them. The shape must
 * be set before setUnder, which reads its mask.
 */
#include "gfxserver/layers/PointerImage.h"

#include "runtime/Assert.h"

namespace {

template <class Pixel> class PointerImageOf : public PointerImage {
public:
    void setShape(CursorShape const* shape) override { m_shape = shape; }

    void setOffsets(uint32_t offX, uint32_t offY) override
    {
        m_offX = offX;
        m_offY = offY;
    }

    bool setUnder(uint32_t column, uint32_t row, uint32_t colour) override
    {
        KORVANE_ASSERT(column < side && row < side);
        m_under[row][column] = Pixel(colour);
        if (!transparent(column + m_offX, row + m_offY))
            return false;
        m_composed[row][column] = Pixel(colour);
        return true;
    }

    uint32_t getUnder(uint32_t column, uint32_t row) override { return m_under[row][column]; }

    void composeAll() override
    {
        if (!m_shape)
            return;
        for (uint32_t r = m_offY; r < m_shape->height; ++r)
            composeShapeRow(r);
    }

    void composeLine(uint32_t row) override
    {
        if (m_shape && row + m_offY < m_shape->height)
            composeShapeRow(row + m_offY);
    }

    void* composedRow(uint32_t row) override { return m_composed[row]; }
    void* underRow(uint32_t row) override { return m_under[row]; }

private:
    bool transparent(uint32_t c, uint32_t r) const
    {
        // A set bit means transparent, and the leftmost pixel is the high bit of its byte: column
        // 10 is bit 5 of byte 1.
        return (m_shape->mask[r * m_shape->maskStride + c / 8] >> (7 - c % 8) & 1) != 0;
    }

    // Writes opaque pixels only, so the caller must first copy the saved background into the
    // composed row. With m_offY 3, shape row 5 lands in row 2.
    void composeShapeRow(uint32_t r)
    {
        // The stride is in bytes, while the pointer steps in pixels.
        Pixel const* const pixels = static_cast<Pixel const*>(m_shape->pixels)
            + r * (m_shape->pixelStride / sizeof(Pixel));
        for (uint32_t c = m_offX; c < m_shape->width; ++c)
            if (!transparent(c, r))
                m_composed[r - m_offY][c - m_offX] = pixels[c];
    }

    CursorShape const* m_shape = nullptr;
    uint32_t m_offX = 0;
    uint32_t m_offY = 0;
    Pixel m_under[side][side] {};
    Pixel m_composed[side][side] {};
};

class PointerImage8 final : public PointerImageOf<uint8_t> {};
class PointerImage16 final : public PointerImageOf<uint16_t> {};
class PointerImage32 final : public PointerImageOf<uint32_t> {};

}

PointerImage* PointerImage::create(uint32_t bytesPerPixel)
{
    if (bytesPerPixel <= 1)
        return new PointerImage8();
    if (bytesPerPixel == 2)
        return new PointerImage16();
    return new PointerImage32();
}
