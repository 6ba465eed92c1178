#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

#include <cstdint>

// A horizontal or vertical bar: an arrow button at each end and between them a
// track whose thumb shows the visible part (page) of a range (total) from the
// first visible unit (value). User changes are reported as ScrollBarEv on onChange:
// 0 stepped towards the start, 1 towards the end, 2 paged towards the start,
// 3 towards the end, 4 thumb dragged. Setting the value here reports nothing.
class GUIWIDGETS_API ScrollBar : public Object, public virtual ContainerInt {
public:
    enum : uint32_t { horizontal = 0, vertical = 1 };

    // orientation 1 is vertical, any other value horizontal; the second value is
    // not used (the position starts at 0).
    static Ref<ScrollBar> create(uint32_t orientation, uint32_t unused, uint32_t step, uint32_t page, uint32_t total);
    ~ScrollBar() override;

    // Kept within 0 .. total - page.
    virtual void value(uint32_t value) = 0;
    virtual uint32_t value() = 0;
    // Units per arrow step.
    virtual void step(uint32_t step) = 0;
    virtual uint32_t step() = 0;
    // Ignored when larger than the total.
    virtual void page(uint32_t page) = 0;
    virtual uint32_t page() = 0;
    // Shrinks the page and the value when they no longer fit.
    virtual void total(uint32_t total) = 0;
    virtual uint32_t total() = 0;
    virtual uint32_t orientation() = 0;
    virtual Ref<EventNode> onChange() = 0;

protected:
    ScrollBar() = default;
};
