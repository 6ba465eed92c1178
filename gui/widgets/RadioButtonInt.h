#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

// A mark the user can switch on but not off; reports each change on its channel.
class GUIWIDGETS_API RadioButtonInt : public virtual ContainerInt {
public:
    virtual ~RadioButtonInt();

    virtual bool selected() = 0;
    // Raises an event only when the state changes.
    virtual void selected(bool selected) = 0;
    virtual Ref<EventNode> onChange() = 0;
};
