/*
 * Carries out the port, connection and message calls, taking arguments from the call block and
 * writing results back into it. A connect call queues a connection on a port, and the port's owner
 * collects it as an event that carries a server-side handle. Messages travel the same way:
 * created, sent over a connection, collected as an event, opened, then answered with a second
 * message whose arrival the sender can poll for. Handles are looked up in the calling process's
 * own tables, while ports to connect to are found in the global tables.
 */
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/objects/Connection.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/Message.h"
#include "hostkernel/objects/Port.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostTls.h"

namespace HostKernel {

namespace {

// The caller's object of a kind under a local handle, without a reference; null
// when absent or closed.
template <typename T> T* own(_Proc* process, uint32_t kind, uint32_t handle)
{
    // The cast also yields null for an object of another type, so a handle of the wrong sort ends
    // like an absent one.
    auto* object = dynamic_cast<T*>(process->table(kind).peek(handle));
    return object && object->isValid() ? object : nullptr;
}

// The first live port of that name, lowest global slot first. An empty name
// reaches no port: a port without a name is reached by its identifier only.
Chn* portByName(char const* name)
{
    if (!name[0])
        return nullptr;
    // Handle 0 both starts the walk and ends it.
    for (uint32_t handle = globalDb().globalNext(kindChn, 0); handle; handle = globalDb().globalNext(kindChn, handle)) {
        auto* port = static_cast<Chn*>(globalDb().globalPeek(kindChn, handle));
        if (port && port->isValid() && port->hasName(name))
            return port;
    }
    return nullptr;
}

// Sets all four fields, so no value of an earlier event lingers. portHandle is the port on entry
// and the new object's handle on return, so a program reusing the block must set it again before
// the next call.
void reportEvent(KernelCallBlock* block, uint32_t kind, uint32_t handle, uint32_t value, uint32_t third)
{
    block->portEventKind = kind;
    block->portHandle = handle;
    block->connectionValue = value;
    block->thirdValue = third;
}

// The connection request at the head of the queue; false when there is none to
// report (the next kinds of event are looked at then).
bool connectEvent(Chn* port, KernelCallBlock* block)
{
    // Only looked at here: the request leaves the queue once a server handle exists for it.
    auto* connection = static_cast<_Con*>(port->connectQueue.front());
    if (!connection)
        return false;
    // A request that is no longer pending is dropped, one per call, and false lets the other two
    // queues be tried in the same call.
    if (connection->state != connectionPending) {
        port->connectQueue.pop()->release();
        return false;
    }
    ConRef* server = ConRef::create(port->owner, connection, serverSide);
    if (!server) {
        reportEvent(block, KernelPortEvent::none, 0, 0, 0); // stays queued
        return true;
    }
    // Filled in before the queue's reference is released, because clientPid is read from the
    // connection.
    reportEvent(block, KernelPortEvent::connect, server->localHandle, 0, connection->clientPid);
    server->release(); // the tables hold it
    port->connectQueue.pop()->release();
    return true;
}

// Can pop at once, since nothing after it can fail and need the item back. No handle is reported:
// the server recognises the connection by its value, read before the release.
bool disconnectEvent(Chn* port, KernelCallBlock* block)
{
    _RefObj* item = port->disconnectQueue.pop();
    if (!item)
        return false;
    reportEvent(block, KernelPortEvent::disconnect, 0, static_cast<_Con*>(item)->value, 0);
    item->release();
    return true;
}

// Hands the oldest message to the port's owner as a new MsgRef. As with connections, the message
// is popped only after the handle was made, and its connection's value is read before that.
bool messageEvent(Chn* port, KernelCallBlock* block)
{
    auto* message = static_cast<_Msg*>(port->messageQueue.front());
    if (!message)
        return false;
    if (!message->connection || message->connection->state != connectionConnected) {
        // Its client went away: dropped without an answer.
        port->messageQueue.pop()->release();
        // The call ends with an empty event even if more messages wait behind this one; the next
        // call reaches them.
        reportEvent(block, KernelPortEvent::none, 0, 0, 0);
        return true;
    }
    MsgRef* received = MsgRef::create(port->owner, message);
    if (!received) {
        reportEvent(block, KernelPortEvent::none, 0, 0, 0); // stays queued
        return true;
    }
    reportEvent(block, KernelPortEvent::message, received->localHandle, message->connection->value, 0);
    received->release();
    port->messageQueue.pop()->release();
    return true;
}

}

// Gives back three things: the global handle that other processes may connect by, the local handle
// for callReceivePortEvent, and the port's semaphore to wait on.
uint32_t callRegisterPort(_Proc* process, _Thd*, KernelCallBlock* block)
{
    char name[32];
    blockName(name, block->portName);
    // No check for a port of the same name: a by-name connect reaches the first.
    Chn* port = Chn::create(process, name);
    if (!port)
        return 0;
    block->portId = port->globalHandle;
    block->portHandle = port->localHandle;
    block->portWaitHandle = port->portSem;
    port->release(); // the tables hold it
    return 1;
}

// Takes at most one event and does not wait for one. The chain fixes the priority: connects, then
// disconnects, then messages, each looked at only when the one before had nothing to report. The
// result is 1 even with no event, so the program must look at portEventKind; 0 means a bad port
// handle.
uint32_t callReceivePortEvent(_Proc* process, _Thd*, KernelCallBlock* block)
{
    Chn* port = own<Chn>(process, kindChn, block->portHandle);
    if (!port) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    if (!connectEvent(port, block) && !disconnectEvent(port, block) && !messageEvent(port, block))
        reportEvent(block, KernelPortEvent::none, 0, 0, 0);
    return 1;
}

// Connects by identifier when portId is nonzero, otherwise by name. On success the connection is
// only queued: it becomes usable once the port's owner has collected and answered it, which
// callConnectionAlive can tell.
uint32_t callConnectPort(_Proc* process, _Thd*, KernelCallBlock* block)
{
    Chn* port = nullptr;
    uint32_t peer = 0;
    if (block->portId) {
        port = static_cast<Chn*>(globalDb().globalPeek(kindChn, block->portId));
        if (port && !port->isValid())
            port = nullptr;
        peer = block->portId;
    } else {
        char name[32];
        blockName(name, block->portName);
        port = portByName(name);
        // thirdValue returns this peer: the owner's pid after a connect by name, but the given
        // portId itself after a connect by identifier.
        peer = port && port->owner ? port->owner->pid : 0;
    }
    if (!port)
        return 0;
    Held<_Con> connection(_Con::create(port, process->pid, peer));
    if (!connection)
        return 0;
    ConRef* client = ConRef::create(process, connection.get(), clientSide);
    if (!client)
        return 0;
    // The tables hold their own reference to the client end, so releasing ours is not enough:
    // without unregistering, the program would keep a handle to a request that no server will see.
    if (!port->queueConnect(connection.get())) {
        client->unregisterHandles();
        client->release();
        return 0;
    }
    block->connectionGlobal = client->globalHandle;
    block->connectionHandle = client->localHandle;
    block->connectionWaitHandle = connection->conSem;
    block->thirdValue = peer;
    client->release(); // the tables hold it
    return 1;
}

uint32_t callSendMessage(_Proc* process, _Thd*, KernelCallBlock* block)
{
    MsgRef* message = own<MsgRef>(process, kindMsgRef, block->messageHandle);
    ConRef* connection = own<ConRef>(process, kindConRef, block->connectionHandle);
    return message && connection && connection->send(message->message) ? 1 : 0;
}

// A request still waiting for its answer gives 0 too, just like a closed connection or a bad
// handle.
uint32_t callConnectionAlive(_Proc* process, _Thd*, KernelCallBlock* block)
{
    ConRef* connection = own<ConRef>(process, kindConRef, block->connectionHandle);
    return connection && connection->state() == connectionConnected ? 1 : 0;
}

uint32_t callConnectionSignal(_Proc* process, _Thd*, KernelCallBlock* block)
{
    ConRef* connection = own<ConRef>(process, kindConRef, block->connectionHandle);
    return connection && connection->answerConnect(block->connectionValue) ? 1 : 0;
}

// Makes the message and fills it before any handle exists, so a failure to take the data leaves
// nothing to unregister. The answerWaitHandle returned is the message's own semaphore.
uint32_t callCreateMessage(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    uint32_t size = block->messageSize;
    // Data up to and including the limit arrives in the thread's transfer buffer; anything larger
    // is read from the program's address.
    uint8_t const* source = size <= messageTransferLimit ? thread->transfer
                                                         : reinterpret_cast<uint8_t const*>(block->messageData);
    Held<_Msg> message(_Msg::create(block->messageCode));
    if (!message || !message->takeData(process, source, size))
        return 0;
    MsgRef* ref = MsgRef::create(process, message.get());
    if (!ref)
        return 0;
    block->messageHandle = ref->localHandle;
    block->answerWaitHandle = message->msgSem;
    ref->release(); // the tables hold it
    return 1;
}

uint32_t callOpenMessage(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    MsgRef* message = own<MsgRef>(process, kindMsgRef, block->messageHandle);
    if (!message) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    uint32_t code = 0;
    uint32_t size = 0;
    uint32_t address = 0;
    // The three results go into the block even when opening fails, starting from 0, so the program
    // must go by the return value.
    bool placed = message->open(thread, code, size, address);
    block->messageCode = code;
    block->messageSize = size;
    block->messageData = address;
    if (!placed && message->message->content.moved) {
        // The data went to the first opener; its old pages hold nothing.
        setTlsLastError(KernelError::noSuchObject);
    }
    return placed ? 1 : 0;
}

// Both handles belong to the answering process: the message it received and one it holds as the
// reply.
uint32_t callReplyMessage(_Proc* process, _Thd*, KernelCallBlock* block)
{
    MsgRef* received = own<MsgRef>(process, kindMsgRef, block->messageHandle);
    MsgRef* reply = own<MsgRef>(process, kindMsgRef, block->replyHandle);
    return received && reply && received->answer(reply) ? 1 : 0;
}

uint32_t callPollReply(_Proc* process, _Thd*, KernelCallBlock* block)
{
    MsgRef* message = own<MsgRef>(process, kindMsgRef, block->messageHandle);
    return message && message->message->state == messageAnswered ? 1 : 0;
}

}
