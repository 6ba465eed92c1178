#pragma once

#include "platform/oslayout/LineLayout.h"
#include "platform/oslayout/OslayoutApi.h"

// Places the visible children one below the other, top to bottom, in child order.
class OSLAYOUT_API VLayout : public LineLayout {
public:
    static Ref<Layout> create();
    ~VLayout() override;

private:
    VLayout();
};
