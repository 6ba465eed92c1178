#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "runtime/Object.h"

// An invisible widget of one fixed size that keeps room free in a layout.
class GUIWIDGETS_API Spacer : public Object, public virtual ContainerInt {
public:
    static Ref<Spacer> create(Dim size);
    ~Spacer() override;
};
