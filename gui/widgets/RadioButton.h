#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/RadioButtonInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// A themed mark followed by the content (usually a label) that the user can
// switch on but not off; a RadioGroup keeps at most one of its buttons on.
class GUIWIDGETS_API RadioButton : public Object, public virtual RadioButtonInt {
public:
    // Off at first. Empty Ref when memory is short.
    static Ref<RadioButton> create(Ref<ContainerInt> content);
    ~RadioButton() override;
};
