#pragma once

#include "platform/oslayout/Layout.h"

// The layout of a view: sizes its one child, the content, by the view's mode and
// keeps it at (0, 0).
class ViewLayout : public Layout {
public:
    explicit ViewLayout(uint32_t mode);
    ~ViewLayout() override;

    void size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH) override;
    void arrange(Ref<LayoutItem> const& item) override;
    uint32_t heightForWidth(Ref<LayoutItem> const&, uint32_t, uint32_t) override { return 0; }
    uint32_t widthForHeight(Ref<LayoutItem> const&, uint32_t, uint32_t) override { return 0; }

private:
    uint32_t m_mode;
};
