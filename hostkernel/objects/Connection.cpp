#include "hostkernel/objects/Connection.h"

#include "hostkernel/objects/Message.h"
#include "hostkernel/objects/Port.h"
#include "hostkernel/posix/HostSemaphore.h"

#include <new>

namespace HostKernel {

_Con* _Con::create(Chn* port, uint32_t clientPid, uint32_t peer)
{
    auto* connection = new (std::nothrow) _Con;
    if (!connection)
        return nullptr;
    connection->conSem = hostSemCreate(0);
    if (!connection->conSem) {
        connection->release();
        return nullptr;
    }
    port->addRef();
    connection->port = port;
    connection->clientPid = clientPid;
    connection->peer = peer;
    return connection;
}

_Con::~_Con()
{
    if (port)
        port->release();
    if (conSem)
        hostSemClose(conSem);
}

void _Con::setState(uint32_t newState)
{
    uint32_t old = state;
    state = newState;
    hostSemSignal(conSem);
    if (old == connectionConnected && newState == connectionClosed)
        port->queueDisconnect(this);
}

ConRef::ConRef(_Proc* owner, _Con* target, uint32_t whichSide)
    : _Ref(kindConRef, owner)
    , connection(target)
    , side(whichSide)
{
    connection->addRef();
}

ConRef::~ConRef()
{
    connection->release();
}

ConRef* ConRef::create(_Proc* owner, _Con* connection, uint32_t side)
{
    return withHandles(new (std::nothrow) ConRef(owner, connection, side));
}

void ConRef::close()
{
    if (!valid)
        return;
    invalidate();
    setState(connectionClosed);
}

void ConRef::setValue(uint32_t newValue)
{
    if (side == serverSide)
        connection->value = newValue;
}

bool ConRef::send(_Msg* message)
{
    if (side != clientSide || connection->state != connectionConnected || message->state != messageNew
        || !connection->port->isValid())
        return false;
    if (!connection->port->queueMessage(message))
        return false;
    connection->addRef();
    if (message->connection)
        message->connection->release();
    message->connection = connection;
    message->state = messageSent;
    return true;
}

bool ConRef::answerConnect(uint32_t answer)
{
    if (side != serverSide || connection->state != connectionPending)
        return false;
    if (answer) {
        connection->value = answer;
        setState(connectionConnected);
    } else {
        setState(connectionClosed);
    }
    return true;
}

}
