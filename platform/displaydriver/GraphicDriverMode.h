#pragma once

#include "platform/displaydriver/ModeInfo.h"

#include <cstdint>

// Mode handling of a display driver. Other images call these by slot.
class GraphicDriverMode {
public:
    virtual ~GraphicDriverMode() = default;
    // Switches to mode 0 .. modeCount() - 1; false when it cannot.
    virtual bool setMode(uint32_t mode) = 0;
    // Hands the screen palette to the device (indexed modes only).
    virtual void loadPalette(uint32_t value) = 0;
    virtual uint32_t currentMode() = 0;
    virtual uint32_t modeCount() = 0;
    virtual void modeInfo(uint32_t mode, ModeInfo* out) = 0;
};
