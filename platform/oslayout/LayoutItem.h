#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/oslayout/OslayoutApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

#include <cstdint>

// The face of a window component that layouts work with: visibility, position and
// size, the sizes of its children and the layout parameters. The window toolkit's
// components implement it; the layouts of this library read it. Other images call
// these by slot, so their order is fixed.
//
// Size kinds: 0 minimum, 1 preferred, 2 maximum; maxima are asked for a stretch
// level per dimension (0 the preferred size, 1 to 4 the maximum at that level).
// What the layouts of this library make of the parameters is said in Layout.h.
class OSLAYOUT_API LayoutItem : public virtual RefCount {
public:
    static constexpr uint32_t minimumSize = 0;
    static constexpr uint32_t preferredSize = 1;
    static constexpr uint32_t maximumSize = 2;

    virtual bool isVisible() = 0;
    virtual void setVisible(bool visible) = 0;
    virtual Dim size() = 0;
    virtual void setSize(uint32_t width, uint32_t height) = 0;
    virtual Point pos() = 0;
    virtual void setPos(int32_t x, int32_t y) = 0;
    virtual void invalidateLayout(bool up) = 0;
    virtual void repaintAll() = 0;
    // (0, 0) when there is no such child.
    virtual Dim childSizeOf(uint32_t index, uint32_t kind, uint32_t levelW, uint32_t levelH) = 0;
    virtual Dim sizeOf(uint32_t kind, uint32_t levelW, uint32_t levelH) = 0;
    virtual uint32_t layoutHeight(uint32_t a, uint32_t b) = 0;
    virtual uint32_t layoutWidth(uint32_t a, uint32_t b) = 0;
    virtual uint32_t childCount() = 0;
    virtual Ref<LayoutItem> childItem(uint32_t index) = 0;
    virtual void stretch(uint32_t* w, uint32_t* h) = 0;
    virtual void setStretch(uint32_t w, uint32_t h) = 0;
    virtual void insets(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = 0;
    virtual void setInsets(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void margins(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = 0;
    virtual void setMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void alignment(uint32_t* horizontal, uint32_t* vertical) = 0;
    virtual void setAlignment(uint32_t horizontal, uint32_t vertical) = 0;
    virtual void contentAlignment(uint32_t* horizontal, uint32_t* vertical) = 0;
    virtual void setContentAlignment(uint32_t horizontal, uint32_t vertical) = 0;
    virtual void expand(bool* horizontal, bool* vertical) = 0;
    virtual void setExpand(bool horizontal, bool vertical) = 0;
    virtual void spacing(uint32_t* horizontal, uint32_t* vertical) = 0;
    virtual void setSpacing(uint32_t horizontal, uint32_t vertical) = 0;
    virtual void fill(bool* horizontal, bool* vertical) = 0;
    virtual void setFill(bool horizontal, bool vertical) = 0;
    virtual void layoutData(uint32_t* a, uint32_t* b) = 0;
    virtual void setLayoutData(uint32_t a, uint32_t b) = 0;

protected:
    LayoutItem() = default;
    ~LayoutItem() = default;
};
