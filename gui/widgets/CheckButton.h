#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/CheckButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// A two-state button: a themed box followed by the content (usually a label).
// A press of any mouse button or Space toggles it; each change is reported on
// its change channel.
class GUIWIDGETS_API CheckButton : public Object, public virtual CheckButtonInt {
public:
    // Empty Ref when memory is short.
    static Ref<CheckButton> create(Ref<ContainerInt> content, bool selected);
    ~CheckButton() override;
};
