/*
 * Queues connects, disconnects and messages for a port's owner. The three queue calls meet in
 * Chn::queue, which stores a counted reference and then posts the port semaphore; whoever pops an
 * item owns that reference and must release it. close has to run before the last reference goes,
 * as the destructor expects empty queues.
 */
#include "hostkernel/objects/Port.h"

#include "hostkernel/objects/Connection.h"
#include "hostkernel/objects/Message.h"
#include "hostkernel/posix/HostSemaphore.h"

#include "runtime/Assert.h"

#include <cstring>
#include <new>

namespace HostKernel {

RefQueue::~RefQueue()
{
    while (_RefObj* item = pop())
        item->release();
}

bool RefQueue::push(_RefObj* item)
{
    auto* entry = new (std::nothrow) Entry;
    if (!entry)
        return false;
    // Taken only once the entry exists, so a failed push leaves the item's count as it was.
    item->addRef();
    entry->item = item;
    entries.insertBack(entry);
    return true;
}

_RefObj* RefQueue::front() const
{
    auto* entry = static_cast<Entry*>(entries.head());
    return entry ? entry->item : nullptr;
}

_RefObj* RefQueue::pop()
{
    auto* entry = static_cast<Entry*>(entries.head());
    if (!entry)
        return nullptr;
    entries.remove(entry);
    _RefObj* item = entry->item;
    delete entry;
    return item;
}

Chn::Chn(_Proc* owner)
    : _Ref(kindChn, owner)
{
}

Chn* Chn::create(_Proc* owner, char const* portName)
{
    auto* port = new (std::nothrow) Chn(owner);
    if (!port)
        return nullptr;
    size_t length = portName ? std::strlen(portName) : 0;
    port->name = new (std::nothrow) char[length + 1];
    port->portSem = hostSemCreate(0);
    if (!port->name || !port->portSem) {
        // The destructor copes with either part missing, so one path serves both failures.
        port->release();
        return nullptr;
    }
    if (length)
        std::memcpy(port->name, portName, length);
    port->name[length] = 0;
    return withHandles(port);
}

Chn::~Chn()
{
    KORVANE_ASSERT(connectQueue.isEmpty() && disconnectQueue.isEmpty() && messageQueue.isEmpty());
    if (portSem)
        hostSemClose(portSem);
    delete[] name;
}

void Chn::close()
{
    if (!valid)
        return;
    // Comes before the draining, so that queue refuses new items from here on and a second close
    // returns at once.
    invalidate();
    // Senders that wait for an answer wake and find none.
    while (_RefObj* item = messageQueue.pop()) {
        // Signalled before the release, which may free the message.
        static_cast<_Msg*>(item)->signal();
        item->release();
    }
    while (_RefObj* item = disconnectQueue.pop())
        item->release();
    while (_RefObj* item = connectQueue.pop()) {
        auto* connection = static_cast<_Con*>(item);
        // Only a connection still waiting to be accepted changes state; others just lose the
        // queue's reference.
        if (connection->state == connectionPending)
            connection->setState(connectionClosed);
        item->release();
    }
}

bool Chn::queue(RefQueue& target, _RefObj* item)
{
    // A closed port keeps nothing: its queues would hold it for ever.
    if (!valid || !target.push(item))
        return false;
    // Posted after the push, so that a woken owner finds the item.
    hostSemSignal(portSem);
    return true;
}

bool Chn::queueConnect(_Con* connection)
{
    return queue(connectQueue, connection);
}
bool Chn::queueDisconnect(_Con* connection)
{
    return queue(disconnectQueue, connection);
}
bool Chn::queueMessage(_Msg* message)
{
    return queue(messageQueue, message);
}

bool Chn::hasName(char const* other) const
{
    // Folds only A to Z, so "Port" equals "PORT" while other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    char const* own = name;
    for (; *own && *other; ++own, ++other)
        if (lower(*own) != lower(*other))
            return false;
    // The loop stops at the shorter name's end; "ab" against "abc" fails here because 'c' is left
    // over.
    return *own == 0 && *other == 0;
}

}
