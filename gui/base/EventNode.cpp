#include "gui/base/EventNode.h"

#include "runtime/Object.h"
#include "runtime/TList.h"
#include "runtime/WeakRef.h"

namespace {

class EventNodeImpl : public Object, public EventNode {
public:
    EventNodeImpl(Ref<TList<WeakRef<EventHdlr>>> handlers, Ref<EventNodeHdlr> notify)
        : m_handlers(handlers)
        , m_notify(notify)
    {
    }

    void ins(Ref<EventHdlr> const& handler) override
    {
        if (!m_handlers->ins(m_handlers->count(), WeakRef<EventHdlr>(handler)))
            return;
        tell();
    }

    void del(Ref<EventHdlr> const& handler) override
    {
        if (!handler)
            return;
        for (uint32_t i = 0; i < m_handlers->count(); ++i) {
            if (m_handlers->get(i).lock() == handler) {
                m_handlers->del(i);
                tell();
                return;
            }
        }
    }

    uint32_t count() override { return m_handlers->count(); }

    void fire(Ref<Event> const& event) override
    {
        if (!event)
            return;
        Ref<TList<WeakRef<EventHdlr>>> snapshot = m_handlers->copy();
        if (!snapshot)
            return;
        Ref<EventNode> self(this);
        for (uint32_t i = 0; i < snapshot->count(); ++i) {
            Ref<EventHdlr> handler = snapshot->get(i).lock();
            if (handler)
                handler->event(self, event);
        }
    }

private:
    void tell()
    {
        if (m_notify)
            m_notify->count(Ref<EventNode>(this), m_handlers->count());
    }

    Ref<TList<WeakRef<EventHdlr>>> m_handlers;
    Ref<EventNodeHdlr> m_notify;
};

}

EventNode::~EventNode() = default;

Ref<EventNode> EventNode::create()
{
    return create(Ref<EventNodeHdlr>());
}

Ref<EventNode> EventNode::create(Ref<EventNodeHdlr> notify)
{
    Ref<TList<WeakRef<EventHdlr>>> handlers = TList<WeakRef<EventHdlr>>::create();
    if (!handlers)
        return Ref<EventNode>();
    return Ref<EventNode>(new EventNodeImpl(handlers, notify));
}
