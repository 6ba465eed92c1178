#pragma once

#include "gui/base/EventNode.h"
#include "gui/base/GuibaseApi.h"

// Mouse input not addressed to a frame of this process. The group's mouse grab is
// on while any of the four channels has a handler.
class GUIBASE_API MouseGrabber {
public:
    static Ref<EventNode> onPress();
    static Ref<EventNode> onRelease();
    static Ref<EventNode> onMove();
    static Ref<EventNode> onDrag();
};
