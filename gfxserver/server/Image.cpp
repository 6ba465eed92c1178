/*
 * Reads and writes the pixels of a bitmap plane by a format block kept as raw bytes. Byte 0 tells
 * indexed from direct, the little-endian word at offset 5 gives the bits per pixel, and the byte
 * pairs from offset 11 give the position and size of red, green and blue. Planes are checked only
 * when they are set, against the format of that moment, so the format has to come first. The pixel
 * methods rely on that check and do none of their own.
 */
#include "gfxserver/server/Image.h"

#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

namespace {

uint32_t channelTo8(uint32_t value, uint32_t position, uint32_t size)
{
    if (size == 0 || position >= 32)
        return 0;
    // A field that would run past bit 31 is cut to the bits that are there.
    size = size > 32 - position ? 32 - position : size;
    // A shift by 32 is undefined, so a full-width field, possible only at position 0, is taken
    // whole.
    uint32_t const field = size >= 32 ? value : value >> position & ((1u << size) - 1);
    if (size >= 8)
        return field >> (size - 8);
    // Scales so that a full field gives 255: in 5 bits, 31 becomes 255 and 16 becomes 131, rounded
    // down.
    return field * 255 / ((1u << size) - 1);
}

uint32_t channelFrom8(uint32_t value8, uint32_t position, uint32_t size)
{
    if (size == 0 || position >= 32)
        return 0;
    size = size > 32 - position ? 32 - position : size;
    // The way back also rounds down: 255 becomes 31 in 5 bits, and 128 becomes 15.
    uint32_t const field = size >= 8 ? value8 << (size - 8) : value8 * ((1u << size) - 1) / 255;
    return field << position;
}

}

Ref<Image> Image::create()
{
    return Ref<Image>(new Image());
}

Ref<Image> Image::create(DisplayRequest::ImageDescription const& description)
{
    if (!validFormat(description.format))
        return Ref<Image>();
    Ref<Image> image(new Image());
    image->setFormat(description.format);
    image->m_selector = description.selector;
    return image;
}

Image::Image() = default;

Image::~Image() = default;

bool Image::validFormat(uint8_t const* block)
{
    uint32_t const bits = ByteOrder::readLe32(block + 5);
    // The colour fields are not looked at for an indexed format, whose colours come from the
    // palette.
    if (block[0] != 0)
        return bits == 8;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Every colour field lies inside the pixel.
    for (int i = 0; i < 3; ++i) {
        if (uint32_t(block[11 + 2 * i]) + block[12 + 2 * i] > bits)
            return false;
    }
    return true;
}

void Image::setFormat(uint8_t const* block)
{
    Mem::copy(block, m_format, formatBytes);
}

uint32_t Image::bitsPerPixel() const
{
    return ByteOrder::readLe32(m_format + 5);
}

bool Image::sameFormat(Image const& other) const
{
    if (indexed() != other.indexed() || bitsPerPixel() != other.bitsPerPixel())
        return false;
    // Indexed formats of equal size count as the same; direct ones must also agree in the last 12
    // bytes of the block.
    return indexed() || Mem::equal(m_format + 21, other.m_format + 21, 12);
}

void Image::setPixelPlane(Ref<BitmapFace> const& plane)
{
    m_pixels.release();
    // The product is taken in 64 bits, as a large width times the pixel size could wrap in 32 and
    // pass. Without a format the pixel size is 0 and no plane is taken.
    if (plane && bytesPerPixel() != 0 && uint64_t(plane->size().width) * bytesPerPixel() <= plane->bytesPerLine())
        m_pixels = plane;
}

void Image::setMaskPlane(Ref<BitmapFace> const& plane)
{
    m_mask.release();
    // Lines are rounded up to whole bytes: a mask 10 pixels wide needs 2 bytes a line.
    if (plane && (uint64_t(plane->size().width) + 7) / 8 <= plane->bytesPerLine())
        m_mask = plane;
}

Dim Image::size() const
{
    return m_pixels ? m_pixels->size() : Dim(0, 0);
}

uint32_t Image::pixel(uint32_t x, uint32_t y) const
{
    uint8_t const* at = m_pixels->pixels() + y * m_pixels->bytesPerLine() + x * bytesPerPixel();
    switch (bytesPerPixel()) {
    case 1:
        return at[0];
    case 2:
        return uint32_t(at[0]) | uint32_t(at[1]) << 8;
    case 3:
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16;
    default:
        return ByteOrder::readLe32(at);
    }
}

void Image::setPixel(uint32_t x, uint32_t y, uint32_t value)
{
    uint8_t* at = m_pixels->pixels() + y * m_pixels->bytesPerLine() + x * bytesPerPixel();
    for (uint32_t i = 0; i < bytesPerPixel(); ++i)
        at[i] = uint8_t(value >> (8 * i));
}

bool Image::shown(uint32_t x, uint32_t y) const
{
    if (!m_mask)
        return true;
    Dim const size = m_mask->size();
    // A mask smaller than the picture hides everything beyond its edges.
    if (x >= size.width || y >= size.height)
        return false;
    uint8_t const byte = m_mask->pixels()[y * m_mask->bytesPerLine() + x / 8];
    // For x = 10 this tests bit 5 of the line's second byte.
    return (byte >> (7 - x % 8) & 1) == 0;
}

uint32_t Image::toRgb(uint32_t value) const
{
    if (indexed())
        return m_palette ? m_palette->colour(value) : 0;
    uint32_t rgb = 0;
    // Red is read first and shifted up twice, so it ends in bits 16 to 23.
    for (int i = 0; i < 3; ++i)
        rgb = rgb << 8 | channelTo8(value, m_format[11 + 2 * i], m_format[12 + 2 * i]);
    return rgb;
}

uint32_t Image::fromRgb(uint32_t rgb) const
{
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i)
        value |= channelFrom8(rgb >> (16 - 8 * i) & 0xFF, m_format[11 + 2 * i], m_format[12 + 2 * i]);
    return value;
}

DisplayRequest::ImageDescription Image::description() const
{
    DisplayRequest::ImageDescription described;
    Mem::copy(m_format, described.format, formatBytes);
    described.selector = m_selector;
    return described;
}
