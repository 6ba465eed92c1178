#pragma once

#include "gfxserver/server/BitmapFace.h"
#include "gfxserver/server/Palette.h"
#include "platform/gfxproto/DisplayRequests.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A picture over bitmaps: a pixel format (the block a display mode describes
// itself with, see ModeInfo::pixelFormat), a pixel plane, an optional mask plane
// of one bit per pixel (most significant bit first; 0 shows the pixel) and an
// optional palette for indexed formats. Its description, the stream form, is the
// 33-byte format block followed by the u32 colour-manager selector.
class Image final : public Object {
public:
    static constexpr uint32_t formatBytes = DisplayRequest::imageFormatBytes;

    // Without a format (0 bits per pixel).
    static Ref<Image> create();
    // From a client's description; empty when it names a pixel size other than
    // 8, 16, 24 or 32 bits, or an indexed format other than 8 bits.
    static Ref<Image> create(DisplayRequest::ImageDescription const& description);

    ~Image() override;

    void setFormat(uint8_t const* block);
    uint8_t const* formatBlock() const { return m_format; }
    void setColourSelector(uint32_t selector) { m_selector = selector; }
    uint32_t colourSelector() const { return m_selector; }
    bool indexed() const { return m_format[0] != 0; }
    uint32_t bitsPerPixel() const;
    uint32_t bytesPerPixel() const { return (bitsPerPixel() + 7) / 8; }
    bool sameFormat(Image const& other) const;

    // A plane whose lines are too short for its width is not taken (the plane is left empty).
    void setPixelPlane(Ref<BitmapFace> const& plane);
    void setMaskPlane(Ref<BitmapFace> const& plane);
    void setPalette(Ref<Palette> const& palette) { m_palette = palette; }
    Ref<BitmapFace> pixelPlane() const { return m_pixels; }
    Ref<BitmapFace> maskPlane() const { return m_mask; }
    Ref<Palette> palette() const { return m_palette; }
    // The pixel plane's size; 0 x 0 without one.
    Dim size() const;

    // The device value at (x, y), inside the pixel plane.
    uint32_t pixel(uint32_t x, uint32_t y) const;
    void setPixel(uint32_t x, uint32_t y, uint32_t value);
    // False where the mask hides the pixel.
    bool shown(uint32_t x, uint32_t y) const;
    // A device value as 0x00RRGGBB, and back (direct formats only for the way back).
    uint32_t toRgb(uint32_t value) const;
    uint32_t fromRgb(uint32_t rgb) const;

    DisplayRequest::ImageDescription description() const;

private:
    Image();
    static bool validFormat(uint8_t const* block);

    uint8_t m_format[formatBytes] {};
    uint32_t m_selector = 0;
    Ref<BitmapFace> m_pixels;
    Ref<BitmapFace> m_mask;
    Ref<Palette> m_palette;
};
