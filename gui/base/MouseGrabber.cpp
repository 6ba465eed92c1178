#include "gui/base/MouseGrabber.h"

#include "gui/base/Messenger.h"
#include "runtime/Object.h"

namespace {

// press, drag, move, release: the order the grab is checked in.
EventNode* s_mouse[4] = {};

Ref<EventNode> keep(EventNode** slot, Ref<EventNode> made)
{
    if (made) {
        made->incRef(); // kept for the life of the process
        *slot = made.get();
    }
    return made;
}

class MouseGrabHdlr : public Object, public EventNodeHdlr {
public:
    void count(Ref<EventNode> const&, uint32_t count) override
    {
        Ref<WinGroup> g = Messenger::sharedGroup();
        if (!g)
            return;
        if (count > 0) {
            g->grabMouse(true);
            return;
        }
        for (EventNode* channel : s_mouse) {
            if (channel && channel->count() != 0)
                return;
        }
        g->grabMouse(false);
    }
};

Ref<EventNode> mouseChannel(uint32_t index)
{
    if (s_mouse[index])
        return Ref<EventNode>(s_mouse[index]);
    return keep(&s_mouse[index], EventNode::create(Ref<EventNodeHdlr>(new MouseGrabHdlr())));
}

}

Ref<EventNode> MouseGrabber::onPress()
{
    return mouseChannel(0);
}
Ref<EventNode> MouseGrabber::onDrag()
{
    return mouseChannel(1);
}
Ref<EventNode> MouseGrabber::onMove()
{
    return mouseChannel(2);
}
Ref<EventNode> MouseGrabber::onRelease()
{
    return mouseChannel(3);
}
