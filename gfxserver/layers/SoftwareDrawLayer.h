#pragma once

#include "gfxserver/layers/DriverLayer.h"

// Gives a driver that only sets and reads single pixels the span operations. The
// span drawer is chosen by the pixel size of the mode in force when the layer is
// made; every other interface is the lower driver's.
class SoftwareDrawLayer final : public DriverLayer {
public:
    explicit SoftwareDrawLayer(GraphicDriverBase* lower);
    ~SoftwareDrawLayer() override;

    GraphicDriverDraw* drawInterface() override;

private:
    GraphicDriverPixel* m_lowerPixel;
    GraphicDriverDraw* m_drawer;
};
