#pragma once

// A layout item for the layout tests: fixed minimum, preferred and per-level
// maximum sizes, the layout parameters as plain fields, and what the layout set.

#include "platform/oslayout/LayoutItem.h"
#include "runtime/Object.h"

#include <vector>

class FakeItem final : public Object, public LayoutItem {
public:
    static Ref<FakeItem> make(Dim preferred)
    {
        Ref<FakeItem> item(new FakeItem());
        item->minimum = preferred;
        item->preferred = preferred;
        for (Dim& most : item->maximum)
            most = preferred;
        return item;
    }

    bool isVisible() override { return visible; }
    void setVisible(bool v) override { visible = v; }
    Dim size() override { return current; }
    void setSize(uint32_t w, uint32_t h) override { current = Dim(w, h), ++sized; }
    Point pos() override { return position; }
    void setPos(int32_t x, int32_t y) override { position = Point(x, y); }
    void invalidateLayout(bool) override {}
    void repaintAll() override {}
    Dim childSizeOf(uint32_t index, uint32_t kind, uint32_t levelW, uint32_t levelH) override
    {
        return index < children.size() ? children[index]->sizeOf(kind, levelW, levelH) : Dim(0, 0);
    }
    Dim sizeOf(uint32_t kind, uint32_t levelW, uint32_t levelH) override
    {
        if (kind == 0)
            return minimum;
        if (kind == 1)
            return preferred;
        return Dim(maximum[levelW > 4 ? 4 : levelW].width, maximum[levelH > 4 ? 4 : levelH].height);
    }
    uint32_t layoutHeight(uint32_t, uint32_t) override { return current.height; }
    uint32_t layoutWidth(uint32_t, uint32_t) override { return current.width; }
    uint32_t childCount() override { return uint32_t(children.size()); }
    Ref<LayoutItem> childItem(uint32_t index) override
    {
        return index < children.size() ? Ref<LayoutItem>(children[index]) : Ref<LayoutItem>();
    }
    void stretch(uint32_t* w, uint32_t* h) override { *w = stretchW, *h = stretchH; }
    void setStretch(uint32_t w, uint32_t h) override { stretchW = w, stretchH = h; }
    void insets(int32_t* l, int32_t* t, int32_t* r, int32_t* b) override { get(insetEdges, l, t, r, b); }
    void setInsets(int32_t l, int32_t t, int32_t r, int32_t b) override { insetEdges = { l, t, r, b }; }
    void margins(int32_t* l, int32_t* t, int32_t* r, int32_t* b) override { get(marginEdges, l, t, r, b); }
    void setMargins(int32_t l, int32_t t, int32_t r, int32_t b) override { marginEdges = { l, t, r, b }; }
    void alignment(uint32_t* h, uint32_t* v) override { *h = alignH, *v = alignV; }
    void setAlignment(uint32_t h, uint32_t v) override { alignH = h, alignV = v; }
    void contentAlignment(uint32_t* h, uint32_t* v) override { *h = contentH, *v = contentV; }
    void setContentAlignment(uint32_t h, uint32_t v) override { contentH = h, contentV = v; }
    void expand(bool* h, bool* v) override { *h = expandH, *v = expandV; }
    void setExpand(bool h, bool v) override { expandH = h, expandV = v; }
    void spacing(uint32_t* h, uint32_t* v) override { *h = spacingH, *v = spacingV; }
    void setSpacing(uint32_t h, uint32_t v) override { spacingH = h, spacingV = v; }
    void fill(bool* h, bool* v) override { *h = fillH, *v = fillV; }
    void setFill(bool h, bool v) override { fillH = h, fillV = v; }
    void layoutData(uint32_t* a, uint32_t* b) override { *a = dataA, *b = dataB; }
    void setLayoutData(uint32_t a, uint32_t b) override { dataA = a, dataB = b; }

    Ref<FakeItem> add(Dim preferred)
    {
        children.push_back(make(preferred));
        return children.back();
    }

    bool visible = true;
    Dim current = Dim(0, 0);
    Point position = Point(-1000, -1000);
    uint32_t sized = 0;
    Dim minimum, preferred;
    Dim maximum[5]; // by level
    std::vector<Ref<FakeItem>> children;
    uint32_t stretchW = 2, stretchH = 2;
    std::vector<int32_t> insetEdges { 0, 0, 0, 0 }, marginEdges { 0, 0, 0, 0 };
    uint32_t alignH = 1, alignV = 4, contentH = 0, contentV = 0;
    bool expandH = false, expandV = false, fillH = false, fillV = false;
    uint32_t spacingH = 0, spacingV = 0, dataA = 2, dataB = 2;

private:
    static void get(std::vector<int32_t> const& e, int32_t* l, int32_t* t, int32_t* r, int32_t* b)
    {
        *l = e[0], *t = e[1], *r = e[2], *b = e[3];
    }
};
