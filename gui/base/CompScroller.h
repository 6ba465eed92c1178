#pragma once

#include "runtime/RefCount.h"

#include <cstdint>

// Brings a rectangle of a scrolled area into view.
class CompScroller : public virtual RefCount {
public:
    virtual ~CompScroller() = default;
    virtual void showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b) = 0;
};
