#pragma once

#include "platform/oslayout/LineLayout.h"
#include "platform/oslayout/OslayoutApi.h"

// Places the visible children side by side, left to right, in child order.
class OSLAYOUT_API HLayout : public LineLayout {
public:
    static Ref<Layout> create();
    ~HLayout() override;

private:
    HLayout();
};
