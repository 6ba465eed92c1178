#pragma once

#include "gui/base/Comp.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A component of two stacked layers: a content layer its owner draws on and a
// caret layer above it showing a blinking filled rectangle. A building block:
// its owner places the outer component.
class GUIWIDGETS_API CaretFld : public Object {
public:
    // Empty when memory is short.
    static Ref<CaretFld> create();
    ~CaretFld() override;

    // The component placed in layouts.
    virtual Ref<Comp> comp() = 0;
    virtual Ref<Comp> content() = 0;
    // Shows the caret and starts the blinking.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The blink period in milliseconds.
    virtual uint32_t period() = 0;
    virtual void period(uint32_t ms) = 0;
    // Relative to the caret layer.
    virtual Point pos() = 0;
    virtual void pos(Point pos) = 0;
    virtual Dim size() = 0;
    virtual void size(Dim size) = 0;

protected:
    CaretFld() = default;
};
