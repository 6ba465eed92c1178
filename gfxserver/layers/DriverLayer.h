#pragma once

#include "platform/displaydriver/GraphicDriverBase.h"

// A layer of the server's driver stack over a lower driver that hands out the
// lower driver's interfaces, asked anew on each call, except those it overrides
// with its own.
class DriverLayer : public GraphicDriverBase {
public:
    GraphicDriverBase* lower() override;
    GraphicDriverMode* modeInterface() override;
    GraphicDriverPixel* pixelInterface() override;
    GraphicDriverDraw* drawInterface() override;
    GraphicDriverPoly* polyInterface() override;
    GraphicDriverCursor* cursorInterface() override;

protected:
    explicit DriverLayer(GraphicDriverBase* lower);

    GraphicDriverBase* const m_lower;
};
