#include "platform/osdisks/BlockdevService.h"

#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "runtime/Assert.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/Exec.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

#include <atomic>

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

// Admits every client and keeps a slot per connection. The port calls it on a
// service thread with the port's lock held; the service threads look slots up
// under that lock too. A slot's memory is the handler's to change, under its lock.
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

// A service thread: one request after another until the port closes. Several
// may run on one port; the last one to leave lets the device go.
class ServeLoop : public Exec {
public:
    ServeLoop(Ref<Chn> const& channel, Ref<ConnectionSlots> const& slots, Ref<BlockDevRequestHandler> const& handler,
              uint32_t threads)
        : m_channel(channel)
        , m_slots(slots)
        , m_handler(handler)
        , m_running(threads)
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
        if (m_running.fetch_sub(1) != 1)
            return;
        m_channel->lock();
        m_slots->clear();
        m_channel->unlock();
        m_handler->release();
    }

    // A thread that never ran does not hold the device.
    void notStarted() { m_running.fetch_sub(1); }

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
            m_channel->lock();
            Ref<ConnectionSlot> slot = m_slots->slotOf(message->connection().get());
            m_channel->unlock();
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
    std::atomic<uint32_t> m_running;
};

class ServedDisk final : public BlockdevService {
public:
    explicit ServedDisk(Ref<Chn> const& channel)
        : m_channel(channel)
    {
    }

    ~ServedDisk() override { withdraw(); }

    void add(Ref<Thd> const& thread)
    {
        KORVANE_ASSERT(m_threadCount < BlockdevService::maxThreads);
        m_threads[m_threadCount++] = thread;
    }

    void withdraw() override
    {
        Ref<Chn> channel = m_channel;
        m_channel.release();
        if (channel)
            channel->close();
        for (uint32_t i = 0; i < m_threadCount; ++i) {
            Ref<Thd> thread = m_threads[i];
            m_threads[i].release();
            // A service thread itself may withdraw; it then finishes on its own.
            if (thread && thread->id() != Thd::currentId())
                thread->wait();
        }
        m_threadCount = 0;
    }

private:
    Ref<Chn> m_channel;
    Ref<Thd> m_threads[BlockdevService::maxThreads];
    uint32_t m_threadCount = 0;
};

}

BlockdevService::~BlockdevService() = default;

Ref<BlockdevService> BlockdevService::create2(Ref<String> name, Ref<BlockDevice> device)
{
    return create2(name, device, 1);
}

Ref<BlockdevService> BlockdevService::create2(Ref<String> name, Ref<BlockDevice> device, uint32_t threads)
{
    if (!name || name->isEmpty() || !device || threads == 0 || threads > maxThreads)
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
    Ref<ServeLoop> loop(new ServeLoop(channel, slots, handler, threads));
    Ref<ServedDisk> service = loop ? Ref<ServedDisk>(new ServedDisk(channel)) : Ref<ServedDisk>();
    if (!service) {
        channel->close();
        return Ref<BlockdevService>();
    }
    for (uint32_t i = 0; i < threads; ++i) {
        Ref<Thd> thread = Thd::create(Ref<Exec>::upcast(loop), servicePriority, serviceStackSize, name);
        if (!thread || thread->id() == Thd::noId) {
            // Threads dropped before they start never run.
            for (uint32_t left = i; left < threads; ++left)
                loop->notStarted();
            if (i == 0) {
                channel->close();
                return Ref<BlockdevService>();
            }
            break;
        }
        service->add(thread);
        thread->start();
    }
    return Ref<BlockdevService>::upcast(service);
}
