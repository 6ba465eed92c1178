#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

// A two-state button that reports each change on its change channel.
class GUIWIDGETS_API CheckButtonInt : public virtual ContainerInt {
public:
    virtual ~CheckButtonInt();

    virtual Ref<EventNode> onChange() = 0;
    // Raises an event only when the state changes.
    virtual void selected(bool selected) = 0;
    virtual bool selected() = 0;
};
