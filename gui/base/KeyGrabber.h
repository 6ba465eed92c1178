#pragma once

#include "gui/base/EventNode.h"
#include "gui/base/GuibaseApi.h"

// Keys not addressed to a frame of this process. The first use switches the
// window group's keyboard grab on for good.
class GUIBASE_API KeyGrabber {
public:
    static Ref<EventNode> onPress();
    static Ref<EventNode> onRelease();
};
