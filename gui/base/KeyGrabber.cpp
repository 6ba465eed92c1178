#include "gui/base/KeyGrabber.h"

#include "gui/base/Messenger.h"

namespace {

EventNode* s_press = nullptr;
EventNode* s_release = nullptr;

Ref<EventNode> keep(EventNode** slot, Ref<EventNode> made)
{
    if (made) {
        made->incRef(); // kept for the life of the process
        *slot = made.get();
    }
    return made;
}

Ref<EventNode> keyChannel(EventNode** slot)
{
    if (*slot)
        return Ref<EventNode>(*slot);
    if (Ref<WinGroup> g = Messenger::sharedGroup())
        g->grabKeyboard(true);
    return keep(slot, EventNode::create());
}

}

Ref<EventNode> KeyGrabber::onPress()
{
    return keyChannel(&s_press);
}
Ref<EventNode> KeyGrabber::onRelease()
{
    return keyChannel(&s_release);
}
