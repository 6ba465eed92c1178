#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/ThemeState.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Region.h"
#include "platform/oswindows/DrawSurface.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The theme of one kind of widget part. Theme plug-ins implement it; the widgets
// call it by slot, so the order is fixed.
class GUIWIDGETS_API CompTheme : public Object {
public:
    ~CompTheme() override;

    // The part's natural size in pixels.
    virtual Dim size() = 0;
    // The part's border widths.
    virtual void insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) = 0;
    // Draws the part inside the rectangle the state gives, in the look its flags select.
    virtual void paint(Ref<DrawSurface> const& surface, Ref<ThemeState> const& state) = 0;
    // The part's outline.
    virtual Ref<Region> region() = 0;
};
