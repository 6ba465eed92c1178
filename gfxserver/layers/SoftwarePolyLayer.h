#pragma once

#include "gfxserver/layers/DriverLayer.h"

// Gives a driver with pixel and span operations the batch operations, one span
// or pixel at a time; every other interface is the lower driver's.
class SoftwarePolyLayer final : public DriverLayer, public GraphicDriverPoly {
public:
    explicit SoftwarePolyLayer(GraphicDriverBase* lower);

    GraphicDriverPoly* polyInterface() override;

    void setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count) override;
    void getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count) override;
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override;
    void fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count) override;
    void writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count) override;
    void readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count) override;
    void copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count) override;
    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override;

private:
    GraphicDriverPixel* m_lowerPixel;
    GraphicDriverDraw* m_lowerDraw;
};
