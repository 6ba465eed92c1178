#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/View.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Object.h"

#include <cstdint>

// A view with a horizontal bar below it and a vertical bar at its right. The bars'
// ranges follow the content's size, moving a bar moves the content, and a
// descendant's request to show a rectangle scrolls it into view. A bar made to
// hide leaves the table while the content fits; otherwise it stays, disabled.
class GUIWIDGETS_API ScrollView : public Object, public virtual ContainerInt {
public:
    static Ref<ScrollView> create(Ref<View> const& view, bool autoHideH, bool autoHideV);
    ~ScrollView() override;

    // The two bars' values.
    virtual Point offset() = 0;
    virtual void offset(int32_t x, int32_t y) = 0;
    // Set the bars' steps; from then on positions snap to multiples of the step.
    virtual void stepH(uint32_t step) = 0;
    virtual void stepV(uint32_t step) = 0;
    // Colour painted behind the view.
    virtual uint32_t background() = 0;
    virtual void background(uint32_t colour) = 0;

protected:
    ScrollView() = default;
};
