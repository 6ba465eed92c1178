/*
 * Turns the kernel's port events into admitted clients, dropped clients and messages, which
 * receive hands out one at a time. An admitted client is known to the kernel by a token, the
 * address of its Connection; later events carry it back and connectionFor looks it up in
 * m_connections. Events are handled and the array is changed under m_monitor, while m_open and
 * m_waiting are atomic so that receivers can wait without holding it. The port's monitor is taken
 * before a connection's own, as in close and admit.
 */
#include "runtime/Chn.h"

#include "runtime/Atomic.h"
#include "runtime/Heap.h"
#include "runtime/KernelCall.h"
#include "runtime/NameField.h"
#include "runtime/String.h"

#include <new>

namespace {

// The value a server passes when it admits a client; the kernel reports it back
// with every message and disconnection of that client.
uint32_t tokenOf(Connection* connection)
{
    // An object's address is never 0, so a token cannot be mistaken for the 0 that refuses a
    // client. The cast needs 32-bit pointers.
    return reinterpret_cast<uint32_t>(connection);
}

// Heap::alloc gives raw memory, so each slot is constructed as an empty Ref before anything is
// assigned to it. Null when the memory runs out.
Ref<Connection>* allocateConnections(uint32_t count)
{
    auto* array = static_cast<Ref<Connection>*>(Heap::alloc(count * sizeof(Ref<Connection>)));
    if (array) {
        for (uint32_t i = 0; i < count; ++i)
            new (&array[i]) Ref<Connection>();
    }
    return array;
}

// Slots past count are not destroyed, so they must already be empty, like the spare one
// removeConnection may leave.
void releaseConnections(Ref<Connection>* array, uint32_t count)
{
    if (!array)
        return;
    for (uint32_t i = count; i > 0; --i)
        array[i - 1].~Ref<Connection>();
    Heap::free(array);
}

}

Chn::Chn(Ref<ConMan> const& conMan, Ref<Mon> const& monitor)
    : m_portHandle(0)
    , m_open(0)
    , m_portId(0)
    , m_conMan(conMan)
    , m_eventHandle(0)
    , m_monitor(monitor)
    , m_connections(nullptr)
    , m_connectionCount(0)
    , m_waiting(0)
{
}

Chn::~Chn()
{
    // close walks the array, so it has to come before the array is released.
    close();
    releaseConnections(m_connections, m_connectionCount);
    m_connections = nullptr;
    m_connectionCount = 0;
}

Ref<Chn> Chn::create(Ref<ConMan> conMan)
{
    return create(conMan, Ref<String>());
}

Ref<Chn> Chn::create(Ref<ConMan> conMan, Ref<String> name)
{
    Ref<Mon> monitor = Mon::create();
    if (monitor.isEmpty())
        return Ref<Chn>();
    Ref<Chn> port(new Chn(conMan, monitor));
    if (port.isEmpty())
        return port;
    port->registerPort(name);
    // Set once the handles are stored, and also after a failed registration: m_open tells whether
    // close has run, not whether the kernel knows the port.
    __atomic_store_n(&port->m_open, 1, __ATOMIC_SEQ_CST);
    return port;
}

void Chn::registerPort(Ref<String> name)
{
    KernelCallBlock* block = KernelCall::block();
    copyNameField(block->portName, name);
    if (KernelCall::invoke(block, KernelCall::registerPort)) {
        m_portHandle = block->portHandle;
        m_portId = block->portId;
        m_eventHandle = block->portWaitHandle;
    } else {
        m_portHandle = 0;
        m_portId = 0;
        m_eventHandle = 0;
    }
}

bool Chn::isOpen()
{
    return __atomic_load_n(&m_open, __ATOMIC_SEQ_CST) != 0;
}

void Chn::close()
{
    m_monitor->lock();
    if (isOpen()) {
        // Must drop before m_waiting is read. The other way round, a receiver could count itself
        // in between, still see the port open and wait without a signal meant for it.
        __atomic_store_n(&m_open, 0, __ATOMIC_SEQ_CST);
        for (uint32_t i = 0; i < m_connectionCount; ++i)
            m_connections[i]->close();
        // Receivers that wait for an event would otherwise wait on a port that
        // no longer reports any; wake each while the port still exists.
        int32_t waiting = __atomic_load_n(&m_waiting, __ATOMIC_SEQ_CST);
        for (; waiting > 0; --waiting)
            KernelCall::table()->signal(m_eventHandle);
        // The handle is 0 when registration failed; there is no kernel port to close then.
        if (m_portHandle)
            KernelCall::close(KernelHandleKind::port, m_portHandle);
    }
    m_monitor->unlock();
}

uint32_t Chn::portId()
{
    return m_portId;
}

Ref<InMsg> Chn::receive()
{
    return receive(kernelNoTimeout);
}

Ref<InMsg> Chn::receive(uint32_t milliseconds)
{
    // Only a deliverable message, a time-out or a closed port ends the loop. The time limits each
    // wait, not the whole call: with 100 ms and a client connecting after 90, the next wait may
    // again take 100.
    for (;;) {
        // Counted before open is checked, so that close either sees this
        // waiter or this waiter sees the port closed.
        atomicIncrement(&m_waiting);
        if (!isOpen()) {
            atomicDecrement(&m_waiting);
            return Ref<InMsg>();
        }
        bool const signalled = KernelCall::table()->wait(m_eventHandle, milliseconds) != 0;
        atomicDecrement(&m_waiting);
        if (!signalled)
            return Ref<InMsg>();

        lock();
        // close may have run between the wake-up and the lock, and the port handle is gone then.
        if (!isOpen()) {
            unlock();
            return Ref<InMsg>();
        }
        uint32_t first = 0;
        uint32_t value = 0;
        uint32_t third = 0;
        switch (nextEvent(&first, &value, &third)) {
        case KernelPortEvent::message: {
            Ref<InMsg> message = InMsg::create(first);
            Ref<Connection> connection = connectionFor(value);
            if (message) {
                message->setConnection(connection);
                if (isOpen() && connection && connection->isAlive()) {
                    unlock();
                    return message;
                }
            }
            // A message of a client that is gone (or unknown) is dropped.
            break;
        }
        case KernelPortEvent::connect:
            admit(first, third);
            break;
        case KernelPortEvent::disconnect: {
            Ref<Connection> connection = connectionFor(value);
            if (connection) {
                // Closed first, because ConMan::closed expects a closed connection; the local Ref
                // keeps it alive past its removal from the array.
                connection->close();
                if (m_conMan)
                    m_conMan->closed(connection);
                removeConnection(connection);
            }
            break;
        }
        // A failed fetch arrives here as KernelPortEvent::none, and the receiver goes back to
        // waiting.
        default:
            break;
        }
        unlock();
    }
}

void Chn::admit(uint32_t handle, uint32_t peerValue)
{
    Ref<Connection> connection = Connection::create(handle, peerValue);
    // Connection::create has already closed the handle if it failed.
    if (connection.isEmpty())
        return;
    if (m_conMan && !m_conMan->accept(connection)) {
        connection->signal(0);
        return;
    }
    // The count is how addConnection shows success: from 2 it goes to 3 and the token is sent, or
    // stays 2 and 0 is sent. Listing comes before the signal so that the client's first message
    // finds its entry.
    uint32_t const before = m_connectionCount;
    addConnection(connection);
    // A connection that cannot be listed would never see its messages: refuse it.
    connection->signal(m_connectionCount > before ? tokenOf(connection.get()) : 0);
}

void Chn::lock()
{
    m_monitor->lock();
}

void Chn::unlock()
{
    m_monitor->unlock();
}

Ref<ConMan> Chn::conMan()
{
    return m_conMan;
}

uint32_t Chn::nextEvent(uint32_t* first, uint32_t* value, uint32_t* third)
{
    // portHandle is used both ways: it names the port in the request and holds the event's first
    // value afterwards. On failure the outputs stay untouched.
    KernelCallBlock* block = KernelCall::block();
    block->portHandle = m_portHandle;
    if (!KernelCall::invoke(block, KernelCall::receivePortEvent))
        return KernelPortEvent::none;
    *first = block->portHandle;
    *value = block->connectionValue;
    *third = block->thirdValue;
    return block->portEventKind;
}

void Chn::addConnection(Ref<Connection> connection)
{
    // receive already holds this monitor when it gets here through admit, so the monitor must let
    // its holder enter again.
    m_monitor->lock();
    Ref<Connection>* grown = allocateConnections(m_connectionCount + 1);
    if (grown) {
        for (uint32_t i = 0; i < m_connectionCount; ++i)
            grown[i] = m_connections[i];
        grown[m_connectionCount] = connection;
        releaseConnections(m_connections, m_connectionCount);
        m_connections = grown;
        ++m_connectionCount;
    }
    m_monitor->unlock();
}

void Chn::removeConnection(Ref<Connection> connection)
{
    m_monitor->lock();
    for (uint32_t i = 0; i < m_connectionCount; ++i) {
        if (m_connections[i] != connection)
            continue;
        // With four entries and index 1 removed, entry 3 moves to slot 1 and an array of three is
        // made. Removing the sole entry leaves a null array. Order is not kept.
        uint32_t const last = m_connectionCount - 1;
        // The last entry takes the place of the one removed.
        m_connections[i] = m_connections[last];
        m_connections[last].release();
        Ref<Connection>* shrunk = last ? allocateConnections(last) : nullptr;
        if (shrunk) {
            for (uint32_t k = 0; k < last; ++k)
                shrunk[k] = m_connections[k];
        }
        if (shrunk || last == 0) {
            releaseConnections(m_connections, m_connectionCount);
            m_connections = shrunk;
        }
        // Without memory for a smaller array the old one stays, one entry unused.
        m_connectionCount = last;
        break;
    }
    m_monitor->unlock();
}

// The token is only compared, never used as a pointer, so an outdated one simply gives an empty
// Ref. receive calls this with the monitor held.
Ref<Connection> Chn::connectionFor(uint32_t token)
{
    for (uint32_t i = 0; i < m_connectionCount; ++i) {
        if (tokenOf(m_connections[i].get()) == token)
            return m_connections[i];
    }
    return Ref<Connection>();
}
