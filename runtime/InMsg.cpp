/*
 * Takes a kernel message over into an object: create wraps the handle, and open fetches the code
 * and the data, which read then hands out piece by piece. Large data arrives as pages that the
 * object adopts, small data is copied out of the call block. The destructor gives up both the data
 * and the handle.
 */
#include "runtime/InMsg.h"

#include "runtime/Connection.h"
#include "runtime/KernelCall.h"
#include "runtime/Mem.h"
#include "runtime/MessageBuffer.h"
#include "runtime/OutMsg.h"

InMsg::InMsg(uint32_t handle)
    : m_handle(handle)
    , m_code(0)
    , m_data(nullptr)
    , m_size(0)
    , m_readPos(0)
{
}

InMsg::~InMsg()
{
    releaseMessageBuffer(m_data, m_size);
    if (m_handle)
        KernelCall::close(KernelHandleKind::message, m_handle);
}

Ref<InMsg> InMsg::create(uint32_t handle)
{
    Ref<InMsg> message(new InMsg(handle));
    if (message.isEmpty()) {
        // No destructor will run for a missing object, so the handle is closed here.
        if (handle)
            KernelCall::close(KernelHandleKind::message, handle);
        return message;
    }
    message->open();
    return message;
}

// If the call fails, code and size stay 0. If just the buffer is missing, the code is kept and the
// message reads as empty.
void InMsg::open()
{
    KernelCallBlock* block = KernelCall::block();
    block->messageHandle = m_handle;
    if (!KernelCall::invoke(block, KernelCall::openMessage))
        return;
    m_code = block->messageCode;
    uint32_t const size = block->messageSize;
    if (size == 0)
        return;
    if (size > messageHeapLimit) {
        // Pages the kernel moved into this process; they are ours to free.
        m_data = reinterpret_cast<uint8_t*>(block->messageData);
        // A null pointer must go with size 0, since read trusts the size alone.
        m_size = m_data ? size : 0;
        return;
    }
    m_data = static_cast<uint8_t*>(allocateMessageBuffer(size));
    if (!m_data)
        return;
    Mem::copy(block->transferBuffer, m_data, size);
    m_size = size;
}

uint32_t InMsg::read(void* destination, uint32_t count)
{
    // Cannot wrap, as m_readPos never passes m_size. With 10 bytes of data and position 8, a
    // request for 5 is cut to 2.
    uint32_t const left = m_size - m_readPos;
    if (count > left)
        count = left;
    if (count == 0)
        return 0;
    Mem::copy(m_data + m_readPos, destination, count);
    m_readPos += count;
    return count;
}

uint32_t InMsg::code()
{
    return m_code;
}

Ref<Connection> InMsg::connection()
{
    return m_connection;
}

void InMsg::reply(Ref<OutMsg> answer)
{
    if (m_handle == 0 || answer.isEmpty())
        return;
    // The answer is posted before the block is filled, because posting may use the same block.
    uint32_t const answerHandle = answer->post();
    if (answerHandle == 0)
        return;
    KernelCallBlock* block = KernelCall::block();
    block->messageHandle = m_handle;
    block->replyHandle = answerHandle;
    KernelCall::invoke(block, KernelCall::replyMessage);
}

// The offset counts from the start of the data, whatever has been read so far.
void* InMsg::dataAt(uint32_t offset)
{
    return reinterpret_cast<void*>(reinterpret_cast<uint32_t>(m_data) + offset);
}

void* InMsg::data()
{
    return m_data;
}

uint32_t InMsg::size()
{
    return m_size;
}

void InMsg::setConnection(Ref<Connection> connection)
{
    m_connection = connection;
}
