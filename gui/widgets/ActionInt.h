#pragma once

#include "gui/base/ActionEv.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

// A widget that raises an action event when it is triggered.
class GUIWIDGETS_API ActionInt : public virtual RefCount {
public:
    virtual ~ActionInt();

    // The action event raised when the widget is triggered; empty when none.
    virtual Ref<ActionEv> action() = 0;
    // An empty Ref means no action event.
    virtual void action(Ref<ActionEv> const& action) = 0;
};
