#include "platform/osdisks/BlockdevService.h"

#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/Exec.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t servicePriority = 16;
constexpr uint32_t serviceStackSize = 0x10000;

// The memory one client connection attached.
class ConnectionSlot : public Object {
public:
    explicit ConnectionSlot(Ref<Connection> const& connection)
        : connection(connection)
    {
    }
    Ref<Connection> connection;
    Ref<PMem> memory;
};

// Admits every client and keeps a slot per connection. The port calls it on the
// service thread, the only thread that touches the slots.
class ConnectionSlots : public ConMan {
public:
    explicit ConnectionSlots(Ref<BlockDevRequestHandler> const& handler)
        : m_handler(handler)
        , m_slots(TList<Ref<ConnectionSlot>>::create())
    {
    }

    bool isUsable() const { return !m_slots.isEmpty(); }

    bool accept(Ref<Connection> connection) override
    {
        Ref<ConnectionSlot> slot(new ConnectionSlot(connection));
        return slot && m_slots->ins(m_slots->count(), slot);
    }

    void closed(Ref<Connection> connection) override
    {
        uint32_t const index = indexOf(connection.get());
        if (index == m_slots->count())
            return;
        m_handler->forget(m_slots->get(index)->memory);
        m_slots->del(index);
    }

    // The connection's slot; empty for a connection that was never admitted.
    Ref<ConnectionSlot> slotOf(Connection* connection) { return m_slots->get(indexOf(connection)); }

    // Lets every memory go (the service ends).
    void clear()
    {
        while (m_slots->count())
            m_slots->del(m_slots->count() - 1);
    }

private:
    uint32_t indexOf(Connection* connection)
    {
        uint32_t const count = m_slots->count();
        for (uint32_t i = 0; i < count; ++i) {
            if (m_slots->get(i)->connection.get() == connection)
                return i;
        }
        return count;
    }

    Ref<BlockDevRequestHandler> m_handler;
    Ref<TList<Ref<ConnectionSlot>>> m_slots;
};

// The service thread: one request after another until the port closes.
class ServeLoop : public Exec {
public:
    ServeLoop(Ref<Chn> const& channel, Ref<ConnectionSlots> const& slots, Ref<BlockDevRequestHandler> const& handler)
        : m_channel(channel)
        , m_slots(slots)
        , m_handler(handler)
    {
    }

    void run() override
    {
        for (;;) {
            Ref<InMsg> request = m_channel->receive();
            if (!request)
                break;
            serve(request);
        }
        m_slots->clear();
        m_handler->release();
    }

private:
    void serve(Ref<InMsg> const& message)
    {
        Ref<OutMsg> reply = OutMsg::create();
        if (!reply)
            return;
        BlockDevChannel::Request request;
        uint32_t result = 0;
        auto const* data = static_cast<uint8_t const*>(message->data());
        if (BlockDevChannel::decodeRequest(message->code(), data, message->size(), request)
            == BlockDevChannel::Decoded::ok) {
            // A client of this process hands its memory by token; one of another
            // process by the kernel's id of a block it granted to this process.
            BlockDevRequestHandler::Client const client = fromThisProcess(message)
                ? BlockDevRequestHandler::Client::sameProcess
                : BlockDevRequestHandler::Client::otherProcess;
            Ref<ConnectionSlot> slot = m_slots->slotOf(message->connection().get());
            Ref<PMem> scratch;
            result = m_handler->answer(request, slot ? slot->memory : scratch, *reply, client);
        }
        reply->setCode(result);
        message->reply(reply);
    }

    static bool fromThisProcess(Ref<InMsg> const& message)
    {
        Ref<Connection> connection = message->connection();
        return connection && connection->peerValue() == Proc::id();
    }

    Ref<Chn> m_channel;
    Ref<ConnectionSlots> m_slots;
    Ref<BlockDevRequestHandler> m_handler;
};

class ServedDisk final : public BlockdevService {
public:
    ServedDisk(Ref<Chn> const& channel, Ref<Thd> const& thread)
        : m_channel(channel)
        , m_thread(thread)
    {
    }

    ~ServedDisk() override { withdraw(); }

    void withdraw() override
    {
        Ref<Chn> channel = m_channel;
        Ref<Thd> thread = m_thread;
        m_channel.release();
        m_thread.release();
        if (channel)
            channel->close();
        // The service thread itself may withdraw; it then finishes on its own.
        if (thread && thread->id() != Thd::currentId())
            thread->wait();
    }

private:
    Ref<Chn> m_channel;
    Ref<Thd> m_thread;
};

}

BlockdevService::~BlockdevService() = default;

Ref<BlockdevService> BlockdevService::create2(Ref<String> name, Ref<BlockDevice> device)
{
    if (!name || name->isEmpty() || !device)
        return Ref<BlockdevService>();
    Ref<BlockDevRequestHandler> handler = BlockDevRequestHandler::create(device);
    if (!handler)
        return Ref<BlockdevService>();
    Ref<ConnectionSlots> slots(new ConnectionSlots(handler));
    if (!slots || !slots->isUsable())
        return Ref<BlockdevService>();
    Ref<Chn> channel = Chn::create(Ref<ConMan>::upcast(slots), name);
    if (!channel)
        return Ref<BlockdevService>();
    if (channel->portId() == 0) {
        channel->close();
        return Ref<BlockdevService>();
    }
    Ref<ServeLoop> loop(new ServeLoop(channel, slots, handler));
    Ref<Thd> thread = loop ? Thd::create(Ref<Exec>::upcast(loop), servicePriority, serviceStackSize, name) : Ref<Thd>();
    if (!thread || thread->id() == Thd::noId) {
        channel->close();
        return Ref<BlockdevService>();
    }
    Ref<BlockdevService> service(new ServedDisk(channel, thread));
    // Without the service the thread is dropped before it starts, so it never runs.
    if (!service) {
        channel->close();
        return service;
    }
    thread->start();
    return service;
}
