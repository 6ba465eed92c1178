#include "gui/base/WinManEvMgr.h"

#include "gui/base/Messenger.h"

namespace {

EventNode* s_winState = nullptr;
EventNode* s_display = nullptr;

Ref<EventNode> keep(EventNode** slot, Ref<EventNode> made)
{
    if (made) {
        made->incRef(); // kept for the life of the process
        *slot = made.get();
    }
    return made;
}

}

Ref<EventNode> WinManEvMgr::onWinState()
{
    if (s_winState)
        return Ref<EventNode>(s_winState);
    if (Ref<WinGroup> g = Messenger::sharedGroup())
        g->reportWinStates(true);
    return keep(&s_winState, EventNode::create());
}

Ref<EventNode> WinManEvMgr::onDisplayChange()
{
    if (s_display)
        return Ref<EventNode>(s_display);
    return keep(&s_display, EventNode::create());
}
