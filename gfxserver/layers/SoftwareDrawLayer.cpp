#include "gfxserver/layers/SoftwareDrawLayer.h"

#include "gfxserver/layers/SpanDrawer.h"

namespace {

GraphicDriverDraw* makeDrawer(GraphicDriverBase* lower, GraphicDriverPixel* pixel)
{
    GraphicDriverMode* const mode = lower->modeInterface();
    ModeInfo info {};
    mode->modeInfo(mode->currentMode(), &info);
    switch (info.bytesPerPixel()) {
    case 1:
        return new SpanDrawer8(pixel);
    case 2:
        return new SpanDrawer16(pixel);
    default:
        return new SpanDrawer32(pixel);
    }
}

}

SoftwareDrawLayer::SoftwareDrawLayer(GraphicDriverBase* lower)
    : m_lower(lower)
    , m_lowerPixel(lower->pixelInterface())
    , m_drawer(makeDrawer(lower, m_lowerPixel))
{
}

SoftwareDrawLayer::~SoftwareDrawLayer()
{
    delete m_drawer;
}

GraphicDriverBase* SoftwareDrawLayer::lower()
{
    return m_lower;
}

GraphicDriverMode* SoftwareDrawLayer::modeInterface()
{
    return m_lower->modeInterface();
}

GraphicDriverPixel* SoftwareDrawLayer::pixelInterface()
{
    return m_lower->pixelInterface();
}

GraphicDriverDraw* SoftwareDrawLayer::drawInterface()
{
    return m_drawer;
}

GraphicDriverPoly* SoftwareDrawLayer::polyInterface()
{
    return m_lower->polyInterface();
}

GraphicDriverCursor* SoftwareDrawLayer::cursorInterface()
{
    return m_lower->cursorInterface();
}
