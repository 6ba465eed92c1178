#pragma once

#include "gfxserver/server/DeviceGraphic.h"

// A graphic of the server: the whole screen's, or one of a view's two.
class ScreenDevice final : public DeviceGraphic {
public:
    using DeviceGraphic::DeviceGraphic;
    ~ScreenDevice() override = default;
};
