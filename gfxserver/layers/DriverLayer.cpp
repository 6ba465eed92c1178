/*
 * Passes each request for an interface straight to the lower driver, without a null check, so that
 * driver has to be valid and stay alive for as long as the layer is asked.
 */
#include "gfxserver/layers/DriverLayer.h"

DriverLayer::DriverLayer(GraphicDriverBase* lower)
    : m_lower(lower)
{
}

GraphicDriverBase* DriverLayer::lower()
{
    return m_lower;
}
GraphicDriverMode* DriverLayer::modeInterface()
{
    return m_lower->modeInterface();
}
GraphicDriverPixel* DriverLayer::pixelInterface()
{
    return m_lower->pixelInterface();
}
GraphicDriverDraw* DriverLayer::drawInterface()
{
    return m_lower->drawInterface();
}
GraphicDriverPoly* DriverLayer::polyInterface()
{
    return m_lower->polyInterface();
}
GraphicDriverCursor* DriverLayer::cursorInterface()
{
    return m_lower->cursorInterface();
}
