#pragma once

#include <cstdint>

// The control of the frame overlay: one rectangle outline shown by inverting the
// pixels under it. Other images call these by slot.
class FrameOverlayControl {
public:
    virtual ~FrameOverlayControl() = default;
    // Moves the outline (inclusive corners).
    virtual void setRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void show(bool on) = 0;
};
