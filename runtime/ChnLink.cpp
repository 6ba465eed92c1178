/*
 * Connects a client to a port and carries its requests. Every create overload ends in open, which
 * makes a new link for each attempt, asks the kernel to connect and, once it has a handle, waits
 * for the server's decision. Requests go through call, which sends the message and then waits on
 * the OutMsg itself for the answer. The link owns its connection handle and closes it on
 * destruction.
 */
#include "runtime/ChnLink.h"

#include "runtime/KernelCall.h"
#include "runtime/NameField.h"
#include "runtime/String.h"
#include "runtime/Thd.h"

namespace {
constexpr uint32_t connectRetryMs = 50;
}

ChnLink::ChnLink()
    : m_handle(0)
    , m_readyHandle(0)
    , m_peerValue(0)
{
}

ChnLink::~ChnLink()
{
    if (m_handle)
        KernelCall::close(KernelHandleKind::connection, m_handle);
}

Ref<ChnLink> ChnLink::create(uint32_t port)
{
    return open(port, Ref<String>(), kernelNoTimeout, kernelNoTimeout);
}

Ref<ChnLink> ChnLink::create(uint32_t port, uint32_t connectMs)
{
    return open(port, Ref<String>(), connectMs, kernelNoTimeout);
}

Ref<ChnLink> ChnLink::create(uint32_t port, uint32_t connectMs, uint32_t readyMs)
{
    return open(port, Ref<String>(), connectMs, readyMs);
}

Ref<ChnLink> ChnLink::create(Ref<String> name)
{
    return open(0, name, kernelNoTimeout, kernelNoTimeout);
}

Ref<ChnLink> ChnLink::create(Ref<String> name, uint32_t connectMs)
{
    return open(0, name, connectMs, kernelNoTimeout);
}

Ref<ChnLink> ChnLink::create(Ref<String> name, uint32_t connectMs, uint32_t readyMs)
{
    return open(0, name, connectMs, readyMs);
}

Ref<ChnLink> ChnLink::open(uint32_t port, Ref<String> const& name, uint32_t connectMs, uint32_t readyMs)
{
    // A connect time of 120 gives pauses of 50, 50 and 20 ms and so four attempts, the last one
    // with nothing remaining.
    uint32_t remaining = connectMs;
    for (;;) {
        Ref<ChnLink> link(new ChnLink);
        if (link.isEmpty())
            return link;
        link->connect(port, name);
        if (link->m_handle) {
            // waitReady reports no result, so isAlive decides whether the caller gets the link.
            // The ready time is separate from what is left of the connect time.
            link->waitReady(readyMs);
            return link->isAlive() ? link : Ref<ChnLink>();
        }
        if (remaining == 0)
            return Ref<ChnLink>();
        uint32_t const pause = remaining < connectRetryMs ? remaining : connectRetryMs;
        Thd::sleep(pause);
        // kernelNoTimeout is a marker, not an amount: it is never counted down, so the attempts go
        // on until one succeeds or memory runs out.
        if (remaining != kernelNoTimeout)
            remaining -= pause;
    }
}

void ChnLink::connect(uint32_t port, Ref<String> name)
{
    KernelCallBlock* block = KernelCall::block();
    // A non-zero identifier wins over the name, which is then sent as empty.
    copyNameField(block->portName, port ? Ref<String>() : name);
    block->portId = port;
    if (KernelCall::invoke(block, KernelCall::connectPort)) {
        m_handle = block->connectionHandle;
        m_readyHandle = block->connectionWaitHandle;
        m_peerValue = block->thirdValue;
    } else {
        m_handle = 0;
        m_readyHandle = 0;
        m_peerValue = 0;
    }
}

void ChnLink::waitReady(uint32_t milliseconds)
{
    if (m_readyHandle)
        KernelCall::table()->wait(m_readyHandle, milliseconds);
}

bool ChnLink::isAlive()
{
    if (m_handle == 0)
        return false;
    KernelCallBlock* block = KernelCall::block();
    block->connectionHandle = m_handle;
    return KernelCall::invoke(block, KernelCall::connectionAlive) != 0;
}

bool ChnLink::send(Ref<OutMsg> message)
{
    if (message.isEmpty())
        return false;
    // The message needs a kernel handle before it can be sent; 0 means posting failed and nothing
    // reaches the server.
    uint32_t const messageHandle = message->post();
    if (messageHandle == 0)
        return false;
    KernelCallBlock* block = KernelCall::block();
    block->connectionHandle = m_handle;
    block->messageHandle = messageHandle;
    return KernelCall::invoke(block, KernelCall::sendMessage) != 0;
}

Ref<InMsg> ChnLink::call(Ref<OutMsg> request, uint32_t milliseconds)
{
    if (!send(request))
        return Ref<InMsg>();
    // The outcome of the wait is not checked here; the result is whatever answer the request holds
    // afterwards.
    request->waitAnswer(milliseconds);
    return request->answer();
}

Ref<InMsg> ChnLink::call(Ref<OutMsg> request)
{
    return call(request, kernelNoTimeout);
}

uint32_t ChnLink::peerValue()
{
    return m_peerValue;
}

uint32_t ChnLink::handle()
{
    return m_handle;
}
