#pragma once

#include "platform/displaydriver/GraphicDriverBase.h"

// Gives a driver that only sets and reads single pixels the span operations. The
// span drawer is chosen by the pixel size of the mode in force when the layer is
// made; every other interface is the lower driver's.
class SoftwareDrawLayer final : public GraphicDriverBase {
public:
    explicit SoftwareDrawLayer(GraphicDriverBase* lower);
    ~SoftwareDrawLayer() override;

    GraphicDriverBase* lower() override;
    GraphicDriverMode* modeInterface() override;
    GraphicDriverPixel* pixelInterface() override;
    GraphicDriverDraw* drawInterface() override;
    GraphicDriverPoly* polyInterface() override;
    GraphicDriverCursor* cursorInterface() override;

private:
    GraphicDriverBase* m_lower;
    GraphicDriverPixel* m_lowerPixel;
    GraphicDriverDraw* m_drawer;
};
