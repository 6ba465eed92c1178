#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "runtime/Object.h"

#include <cstdint>

// Shows a value between 0 and a maximum as a row of equal segments in a frame,
// drawn by the widget theme (parts 15 frame, 16 filled and 17 empty segment).
// A new value redraws only the segments whose look changed.
class GUIWIDGETS_API ProgressBar : public Object, public virtual ContainerInt {
public:
    // segments: how many segments the bar asks room for; border: room between the
    // frame's edges and the segments (width left and right, height top and bottom);
    // gap: room between two segments.
    static Ref<ProgressBar> create(uint32_t segments, Dim segmentSize, Dim border, uint32_t gap, uint32_t value,
                                   uint32_t maximum);
    ~ProgressBar() override;

    virtual uint32_t value() = 0;
    // Values above the maximum count as the maximum.
    virtual void value(uint32_t value) = 0;
};
