#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

#include <cstdint>

// The plain grouping widget: children are added through comp. Its style sets its
// background: 0 nothing (transparent), 1 the fill colour and then border lines in
// the border colour, 2 the border lines alone, 3 to 5 the themed panel borders
// (theme parts 18 to 20), any other value nothing. Border flags: 0x1 left, 0x2
// right, 0x4 top, 0x8 bottom edge; each flagged edge keeps one pixel of inset
// (the themed styles take the theme's borders instead when the theme has them).
class GUIWIDGETS_API Container : public Object, public virtual ContainerInt {
public:
    static constexpr uint32_t allEdges = 0xF;

    static Ref<Container> create();
    static Ref<Container> create(uint32_t style);
    static Ref<Container> create(uint32_t style, uint32_t fill);
    // All four edges.
    static Ref<Container> create(uint32_t style, uint32_t fill, uint32_t border);
    static Ref<Container> create(uint32_t style, uint32_t fill, uint32_t border, uint32_t flags);
    ~Container() override;

    virtual void style(uint32_t style, uint32_t fill, uint32_t border, uint32_t flags) = 0;
    // All four edges.
    virtual void style(uint32_t style, uint32_t fill, uint32_t border) = 0;
    virtual void style(uint32_t style, uint32_t fill) = 0;
    virtual void style(uint32_t style) = 0;
};
