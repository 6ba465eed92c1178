#include "gfxserver/layers/SoftwarePolyLayer.h"

SoftwarePolyLayer::SoftwarePolyLayer(GraphicDriverBase* lower)
    : DriverLayer(lower)
    , m_lowerPixel(lower->pixelInterface())
    , m_lowerDraw(lower->drawInterface())
{
}

GraphicDriverPoly* SoftwarePolyLayer::polyInterface()
{
    return this;
}

void SoftwarePolyLayer::setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_lowerPixel->setPixel(points[i].x, points[i].y, colours[i]);
}

void SoftwarePolyLayer::getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        colours[i] = m_lowerPixel->getPixel(points[i].x, points[i].y);
}

void SoftwarePolyLayer::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    for (int32_t y = y1; y <= y2; ++y)
        m_lowerPixel->setPixel(x, y, colour);
}

void SoftwarePolyLayer::fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_lowerDraw->fillSpan(spans[i].x1, spans[i].y, spans[i].x2, colours[i]);
}

void SoftwarePolyLayer::writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_lowerDraw->writeSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

void SoftwarePolyLayer::readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_lowerDraw->readSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

void SoftwarePolyLayer::copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_lowerDraw->copySpan(spans[i].x1, spans[i].y, spans[i].x2, targets[i].x, targets[i].y);
}

void SoftwarePolyLayer::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    for (int32_t y = y1; y <= y2; ++y)
        m_lowerDraw->fillSpan(x1, y, x2, colour);
}
