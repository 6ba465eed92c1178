#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "runtime/Object.h"

#include <cstdint>

// Takes up room in a layout along one direction (0 horizontal, any other value
// vertical) and shows nothing (style 0), an etched line (1) or a bar filled with
// its colour (2); other styles show nothing. It may grow without limit along its
// direction and keeps its own thickness across it.
class GUIWIDGETS_API Filler : public Object, public virtual ContainerInt {
public:
    // The orientations that create takes.
    enum Orientation : uint32_t { horizontal = 0, vertical = 1 };

    static Ref<Filler> create(uint32_t orientation);
    static Ref<Filler> create(uint32_t orientation, Dim size);
    static Ref<Filler> create(uint32_t orientation, uint32_t style);
    static Ref<Filler> create(uint32_t orientation, Dim size, uint32_t style);
    static Ref<Filler> create(uint32_t orientation, Dim size, uint32_t style, uint32_t colour);
    ~Filler() override;
};
