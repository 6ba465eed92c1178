#pragma once

#include "platform/displaydriver/GraphicDriverDraw.h"
#include "platform/displaydriver/GraphicDriverPixel.h"

#include <cstdint>

// Span drawing built from single pixels of the driver below. SpanDrawer8,
// SpanDrawer16 and SpanDrawer32 differ only in the element size of the caller's
// pixel arrays.
template <class Element> class SpanDrawer : public GraphicDriverDraw {
public:
    explicit SpanDrawer(GraphicDriverPixel* pixel);

    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override;
    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset) override;
    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) override;
    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) override;
    void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy) override;

private:
    GraphicDriverPixel* m_pixel;
};

class SpanDrawer8 final : public SpanDrawer<uint8_t> {
public:
    using SpanDrawer::SpanDrawer;
};

class SpanDrawer16 final : public SpanDrawer<uint16_t> {
public:
    using SpanDrawer::SpanDrawer;
};

class SpanDrawer32 final : public SpanDrawer<uint32_t> {
public:
    using SpanDrawer::SpanDrawer;
};

extern template class SpanDrawer<uint8_t>;
extern template class SpanDrawer<uint16_t>;
extern template class SpanDrawer<uint32_t>;
