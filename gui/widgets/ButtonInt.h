#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/ActionInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

// A push button: pressed, released and clicked events, and an action on each click.
class GUIWIDGETS_API ButtonInt : public virtual ActionInt, public virtual ContainerInt {
public:
    virtual ~ButtonInt();

    // The button is held down.
    virtual bool pressed() = 0;
    // Names the button its events report (held weakly); by default the button itself.
    virtual void setSource(Ref<ButtonInt> const& source) = 0;
    virtual Ref<EventNode> onPress() = 0;
    virtual Ref<EventNode> onRelease() = 0;
    virtual Ref<EventNode> onClick() = 0;
    virtual Ref<EventNode> onAction() = 0;
};
