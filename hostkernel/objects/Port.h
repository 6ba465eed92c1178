#pragma once

// A named port (kind 4): where clients' connection requests, disconnections and
// messages queue up for the server that owns it. Its semaphore is released once
// for every queued item.

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/objects/List.h"

#include <cstdint>

namespace HostKernel {

class _Con;
class _Msg;

// A queue of counted references.
class RefQueue {
public:
    RefQueue() = default;
    ~RefQueue();
    RefQueue(RefQueue const&) = delete;
    RefQueue& operator=(RefQueue const&) = delete;

    // Appends with a reference of the queue's own; false when out of memory.
    bool push(_RefObj* item);
    _RefObj* front() const;
    // Unlinks the head and hands over the queue's reference (null when empty).
    _RefObj* pop();
    bool isEmpty() const { return entries.isEmpty(); }

private:
    struct Entry : ListNode {
        _RefObj* item = nullptr;
    };
    _List entries;
};

class Chn : public _Ref {
public:
    // A registered port of the process; null when it cannot be made.
    static Chn* create(_Proc* owner, char const* portName);

    // Invalidates and drains the queues: waiting senders are woken, pending
    // connections refused.
    void close() override;

    // Each queues the item and releases the port semaphore; false when nothing
    // was queued (the port is closed or out of memory).
    bool queueConnect(_Con* connection);
    bool queueDisconnect(_Con* connection);
    bool queueMessage(_Msg* message);

    // The name compared without regard to ASCII letter case.
    bool hasName(char const* other) const;

    char* name = nullptr;
    RefQueue connectQueue;
    RefQueue disconnectQueue;
    RefQueue messageQueue;
    uint32_t portSem = 0;

protected:
    ~Chn() override;

private:
    explicit Chn(_Proc* owner);
    bool queue(RefQueue& queue, _RefObj* item);
};

}
