/*
 * Builds a span drawer on the lower driver's pixel interface, which is all the drawer is given to
 * work with.
 */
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

// m_lowerPixel is declared before m_drawer and so is already set when makeDrawer gets it; keep
// that order.
SoftwareDrawLayer::SoftwareDrawLayer(GraphicDriverBase* lower)
    : DriverLayer(lower)
    , m_lowerPixel(lower->pixelInterface())
    , m_drawer(makeDrawer(lower, m_lowerPixel))
{
}

SoftwareDrawLayer::~SoftwareDrawLayer()
{
    delete m_drawer;
}

GraphicDriverDraw* SoftwareDrawLayer::drawInterface()
{
    return m_drawer;
}
