#include "platform/osdevsvc/DeviceService.h"

#include "platform/osdevreg/DeviceNode.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/Exec.h"
#include "runtime/InMsg.h"
#include "runtime/Mon.h"
#include "runtime/OutMsg.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t nodePriority = 16;
constexpr uint32_t nodeStackSize = 0x10000;

void answer(Ref<InMsg> const& question, uint32_t code)
{
    Ref<OutMsg> reply = OutMsg::create();
    if (!reply)
        return;
    reply->setCode(code);
    question->reply(reply);
}

// Whether the node is engaged, and the questions held until it is. Touched by the
// node's thread (questions, clients that go) and by the driver (engage).
class Engagement : public ConMan {
public:
    Engagement(Ref<Mon> const& lock, Ref<TList<Ref<InMsg>>> const& held)
        : m_lock(lock)
        , m_held(held)
    {
    }

    // Answers the question now when engaged, else holds it.
    void ask(Ref<InMsg> const& question)
    {
        m_lock->lock();
        bool const now = m_engaged;
        // A question that cannot be held for want of memory goes unanswered: its
        // client times out.
        if (!now)
            m_held->ins(m_held->count(), question);
        m_lock->unlock();
        if (now)
            answer(question, DeviceNode::engaged);
    }

    void engage()
    {
        m_lock->lock();
        if (m_engaged) {
            m_lock->unlock();
            return;
        }
        m_engaged = true;
        Ref<TList<Ref<InMsg>>> held = m_held;
        m_held = TList<Ref<InMsg>>::create();
        m_lock->unlock();
        for (uint32_t i = 0; held && i < held->count(); ++i)
            answer(held->get(i), DeviceNode::engaged);
    }

    // Drops the questions (the node goes).
    void drop()
    {
        m_lock->lock();
        m_held = TList<Ref<InMsg>>::create();
        m_lock->unlock();
    }

    bool accept(Ref<Connection>) override { return true; }

    void closed(Ref<Connection> connection) override
    {
        m_lock->lock();
        for (uint32_t i = m_held ? m_held->count() : 0; i > 0; --i) {
            if (m_held->get(i - 1)->connection().get() == connection.get())
                m_held->del(i - 1);
        }
        m_lock->unlock();
    }

private:
    Ref<Mon> m_lock;
    Ref<TList<Ref<InMsg>>> m_held;
    bool m_engaged = false;
};

// The node's thread: admits clients and takes their questions until the port closes.
class NodeLoop : public Exec {
public:
    NodeLoop(Ref<Chn> const& port, Ref<Engagement> const& engagement)
        : m_port(port)
        , m_engagement(engagement)
    {
    }

    void run() override
    {
        for (;;) {
            Ref<InMsg> request = m_port->receive();
            if (!request)
                break;
            if (request->code() == DeviceNode::askEngaged)
                m_engagement->ask(request);
            else
                answer(request, DeviceNode::unknownRequest);
        }
        m_engagement->drop();
    }

private:
    Ref<Chn> m_port;
    Ref<Engagement> m_engagement;
};

class RegisteredNode final : public DeviceService {
public:
    RegisteredNode(Ref<Chn> const& port, Ref<Thd> const& thread, Ref<Engagement> const& engagement)
        : m_port(port)
        , m_thread(thread)
        , m_engagement(engagement)
    {
    }

    ~RegisteredNode() override
    {
        m_port->close();
        if (m_thread->id() != Thd::currentId())
            m_thread->wait();
    }

    void engage() override { m_engagement->engage(); }

private:
    Ref<Chn> m_port;
    Ref<Thd> m_thread;
    Ref<Engagement> m_engagement;
};

}

DeviceService::~DeviceService() = default;

Ref<DeviceService> DeviceService::create(Ref<String> name)
{
    Ref<String> portName = DeviceNode::portName(name);
    if (!portName)
        return Ref<DeviceService>();
    Ref<Mon> lock = Mon::create();
    Ref<TList<Ref<InMsg>>> held = TList<Ref<InMsg>>::create();
    Ref<Engagement> engagement = lock && held ? Ref<Engagement>(new Engagement(lock, held)) : Ref<Engagement>();
    if (!engagement)
        return Ref<DeviceService>();
    Ref<Chn> port = Chn::create(Ref<ConMan>::upcast(engagement), portName);
    if (!port)
        return Ref<DeviceService>();
    if (port->portId() == 0) {
        port->close();
        return Ref<DeviceService>();
    }
    Ref<NodeLoop> loop(new NodeLoop(port, engagement));
    Ref<Thd> thread = loop ? Thd::create(Ref<Exec>::upcast(loop), nodePriority, nodeStackSize, name) : Ref<Thd>();
    if (!thread || thread->id() == Thd::noId) {
        port->close();
        return Ref<DeviceService>();
    }
    Ref<DeviceService> service(new RegisteredNode(port, thread, engagement));
    // Without the service the thread is dropped before it starts, so it never runs.
    if (!service) {
        port->close();
        return service;
    }
    thread->start();
    return service;
}
