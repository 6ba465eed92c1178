#pragma once

#include "gui/base/EventNode.h"
#include "gui/base/GuibaseApi.h"

// Window-state reports (WinStateEv) and display changes (DisplayEv) of the window manager.
class GUIBASE_API WinManEvMgr {
public:
    static Ref<EventNode> onWinState();
    static Ref<EventNode> onDisplayChange();
};
