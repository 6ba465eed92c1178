#pragma once

#include "runtime/RefCount.h"

#include <cstdint>

// The controller's face for the image target page: the page hands over the media
// it is about to offer for formatting, and the format answer formats them. The
// controller hands this face to the page once at start-up.
class FormatRequestControl : public virtual RefCount {
public:
    virtual ~FormatRequestControl() = default;
    // count drive-list indexes and the partition index of each (-1 a whole drive).
    virtual void setFormatRequest(uint32_t const* drives, uint32_t const* partitions, uint32_t count) = 0;
};
