/*
 * Owns the server's handle to one client and gives it up at most once. m_alive guards that: close
 * tests and clears it under the monitor, and the destructor takes the same path, so an earlier
 * close is not repeated. isAlive reads the flag without the monitor.
 */
#include "runtime/Connection.h"

#include "runtime/KernelCall.h"

Connection::Connection(uint32_t handle, uint32_t peerValue, Ref<Mon> const& monitor)
    : m_handle(handle)
    , m_peerValue(peerValue)
    , m_userValue(0)
    , m_alive(1)
    , m_monitor(monitor)
{
}

Connection::~Connection()
{
    close();
}

Ref<Connection> Connection::create(uint32_t handle, uint32_t peerValue)
{
    Ref<Mon> monitor = Mon::create();
    Ref<Connection> connection;
    if (monitor)
        connection = new Connection(handle, peerValue, monitor);
    // create takes over the handle even when it fails: with no object to own it, it is closed
    // here, and the caller must not close it again.
    if (connection.isEmpty() && handle)
        KernelCall::close(KernelHandleKind::connection, handle);
    return connection;
}

bool Connection::isAlive()
{
    return __atomic_load_n(&m_alive, __ATOMIC_ACQUIRE) != 0;
}

void Connection::close()
{
    m_monitor->lock();
    if (m_alive) {
        __atomic_store_n(&m_alive, 0, __ATOMIC_RELEASE);
        KernelCall::close(KernelHandleKind::connection, m_handle);
    }
    m_monitor->unlock();
}

uint32_t Connection::peerValue()
{
    return m_peerValue;
}

uint32_t Connection::userValue()
{
    return m_userValue;
}

void Connection::setUserValue(uint32_t value)
{
    m_userValue = value;
}

void Connection::signal(uint32_t value)
{
    m_monitor->lock();
    KernelCallBlock* block = KernelCall::block();
    block->connectionHandle = m_handle;
    block->connectionValue = value;
    KernelCall::invoke(block, KernelCall::connectionSignal);
    m_monitor->unlock();
}
