#pragma once

#include "platform/oslayout/Layout.h"
#include "platform/oslayout/OslayoutApi.h"

#include <cstdint>

// The children side by side in one row (horizontal) or one column: the work of
// HLayout and VLayout, which only choose the direction.
class OSLAYOUT_API LineLayout : public Layout {
public:
    ~LineLayout() override;

    void size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH) override;
    void arrange(Ref<LayoutItem> const& item) override;
    uint32_t heightForWidth(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) override;
    uint32_t widthForHeight(Ref<LayoutItem> const& item, uint32_t a, uint32_t b) override;

protected:
    explicit LineLayout(bool horizontal);

private:
    bool m_horizontal;
};
