#include "gfxserver/layers/SpanDrawer.h"

#include "platform/displaydriver/DriverRecords.h"

template <class Element>
SpanDrawer<Element>::SpanDrawer(GraphicDriverPixel* pixel)
    : m_pixel(pixel)
{
}

template <class Element> void SpanDrawer<Element>::fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    for (int32_t x = x1; x <= x2; ++x)
        m_pixel->setPixel(x, y, colour);
}

template <class Element>
void SpanDrawer<Element>::maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index,
                                     uint8_t const* mask, uint32_t bitOffset)
{
    Element const* const source = static_cast<Element const*>(pixels) + index;
    for (int32_t x = x1; x <= x2; ++x) {
        uint32_t const k = uint32_t(x) - uint32_t(x1);
        if (!driverBit(mask, bitOffset + k))
            m_pixel->setPixel(x, y, source[k]);
    }
}

template <class Element>
void SpanDrawer<Element>::patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1,
                                      uint8_t const* bits, uint32_t bitOffset)
{
    for (int32_t x = x1; x <= x2; ++x)
        m_pixel->setPixel(x, y, driverBit(bits, bitOffset + uint32_t(x) - uint32_t(x1)) ? colour1 : colour0);
}

template <class Element>
void SpanDrawer<Element>::stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                                      uint32_t bitOffset)
{
    for (int32_t x = x1; x <= x2; ++x)
        if (!driverBit(bits, bitOffset + uint32_t(x) - uint32_t(x1)))
            m_pixel->setPixel(x, y, colour);
}

template <class Element>
void SpanDrawer<Element>::writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    Element const* const source = static_cast<Element const*>(pixels) + index;
    for (int32_t x = x1; x <= x2; ++x)
        m_pixel->setPixel(x, y, source[uint32_t(x) - uint32_t(x1)]);
}

template <class Element>
void SpanDrawer<Element>::readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    Element* const target = static_cast<Element*>(pixels) + index;
    for (int32_t x = x1; x <= x2; ++x)
        target[uint32_t(x) - uint32_t(x1)] = Element(m_pixel->getPixel(x, y));
}

template <class Element> void SpanDrawer<Element>::copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    int32_t const last = x2 - x1;
    // A span moved to the right runs from its end, so no pixel is read after it was written.
    if (x1 < dx) {
        for (int32_t k = last; k >= 0; --k)
            m_pixel->setPixel(dx + k, dy, m_pixel->getPixel(x1 + k, y));
    } else {
        for (int32_t k = 0; k <= last; ++k)
            m_pixel->setPixel(dx + k, dy, m_pixel->getPixel(x1 + k, y));
    }
}

template class SpanDrawer<uint8_t>;
template class SpanDrawer<uint16_t>;
template class SpanDrawer<uint32_t>;
