#pragma once

// One connection between a client and a port (_Con, kind 11), and each side's
// handle to it (ConRef, kind 5).

#include "hostkernel/base/KernelObject.h"

#include <cstdint>

namespace HostKernel {

class Chn;
class _Msg;

enum ConnectionState : uint32_t {
    connectionPending = 0,
    connectionConnected = 1,
    connectionClosed = 2, // closed, refused, or its port went away
};

class _Con : public _RefObj {
public:
    // Pending, with its own semaphore and a reference to the port; null on failure.
    static _Con* create(Chn* port, uint32_t clientPid, uint32_t peer);

    // Stores the state and releases the semaphore once; a connected connection
    // that closes is queued as a disconnection on its port.
    void setState(uint32_t newState);

    uint32_t state = connectionPending;
    uint32_t value = 0;
    uint32_t conSem = 0;
    Chn* port = nullptr;
    uint32_t clientPid = 0;
    uint32_t peer = 0;

protected:
    ~_Con() override;

private:
    _Con()
        : _RefObj(kindCon)
    {
    }
};

enum ConnectionSide : uint32_t {
    clientSide = 0,
    serverSide = 1,
};

class ConRef : public _Ref {
public:
    // Registered in the owner's tables; null on failure.
    static ConRef* create(_Proc* owner, _Con* connection, uint32_t side);

    // Invalidates and closes the connection.
    void close() override;
    virtual uint32_t state() const { return connection->state; }
    virtual void setState(uint32_t newState) { connection->setState(newState); }
    virtual uint32_t value() const { return side == serverSide ? connection->value : 0; }
    virtual void setValue(uint32_t newValue);
    // Queues a new message on the port: client side, connected, a message in
    // state 0 and a live port only.
    virtual bool send(_Msg* message);
    virtual uint32_t semaphore() const { return connection->conSem; }
    // The server's answer to a pending request: a value admits, 0 refuses.
    virtual bool answerConnect(uint32_t answer);
    virtual uint32_t peer() const { return connection->peer; }

    _Con* const connection;
    uint32_t const side;

protected:
    ~ConRef() override;

private:
    ConRef(_Proc* owner, _Con* target, uint32_t whichSide);
};

}
