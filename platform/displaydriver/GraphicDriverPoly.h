#pragma once

#include "platform/displaydriver/DriverRecords.h"

#include <cstdint>

// Batches of pixels and spans. Other images call these by slot.
class GraphicDriverPoly {
public:
    virtual ~GraphicDriverPoly() = default;
    virtual void setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count) = 0;
    virtual void getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count) = 0;
    virtual void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) = 0;
    virtual void fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count) = 0;
    // Span i from / into buffer i, from its first element.
    virtual void writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count) = 0;
    virtual void readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count) = 0;
    // Span i to point i.
    virtual void copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count) = 0;
    virtual void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) = 0;
};
