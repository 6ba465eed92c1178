/*
 * Builds a message in a growable buffer, then trades it for a kernel handle. create, write and
 * setCode fill the message in this process, post copies its code, size and data address into the
 * kernel call block, and answer turns the handle into an InMsg. m_handle carries the state: while
 * it is 0 the message can be written and posted, and while it is set write refuses.
 */
#include "runtime/OutMsg.h"

#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/Mem.h"
#include "runtime/MessageBuffer.h"

OutMsg::OutMsg()
    : m_code(0)
    , m_handle(0)
    , m_capacity(0)
    , m_data(nullptr)
    , m_size(0)
    , m_answerHandle(0)
{
}

OutMsg::~OutMsg()
{
    // The handle is still here only if answer did not pass it on, so an InMsg never loses its
    // handle to this close.
    if (m_handle)
        KernelCall::close(KernelHandleKind::message, m_handle);
    releaseMessageBuffer(m_data, m_capacity);
}

Ref<OutMsg> OutMsg::create()
{
    return Ref<OutMsg>(new OutMsg);
}

Ref<OutMsg> OutMsg::create(uint32_t capacity)
{
    Ref<OutMsg> message(new OutMsg);
    // With capacity 0 the message starts without a buffer and the first write allocates one.
    if (message.isEmpty() || capacity == 0)
        return message;
    message->m_data = static_cast<uint8_t*>(allocateMessageBuffer(capacity));
    if (!message->m_data)
        return Ref<OutMsg>();
    message->m_capacity = capacity;
    return message;
}

uint32_t OutMsg::write(void const* source, uint32_t count)
{
    if (m_handle != 0 || count == 0)
        return 0;
    // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass the capacity
    // check.
    uint64_t const needed = uint64_t(m_size) + count;
    if (needed > 0xFFFFFFFFu)
        return 0;
    if (needed > m_capacity) {
        // Doubling keeps repeated small writes from copying each time. With 100 bytes held and the
        // buffer full, writing 20 gives a capacity of 200, while writing 300 gives exactly 400.
        // When doubling would pass 32 bits, only the needed size is taken.
        uint64_t grown = uint64_t(m_size) * 2;
        if (grown < needed)
            grown = needed;
        if (grown > 0xFFFFFFFFu)
            grown = needed;
        uint32_t const capacity = static_cast<uint32_t>(grown);
        auto* buffer = static_cast<uint8_t*>(allocateMessageBuffer(capacity));
        if (!buffer)
            return 0;
        if (m_size)
            Mem::copy(m_data, buffer, m_size);
        // Released only after the copy, and with the old capacity, so m_capacity must not change
        // before this. A failed allocation above leaves the old buffer and its contents as they
        // were.
        releaseMessageBuffer(m_data, m_capacity);
        m_data = buffer;
        m_capacity = capacity;
    }
    Mem::copy(source, m_data + m_size, count);
    m_size += count;
    return count;
}

void OutMsg::setCode(uint32_t code)
{
    m_code = code;
}

uint32_t OutMsg::size()
{
    return m_size;
}

uint32_t OutMsg::code()
{
    return m_code;
}

uint32_t OutMsg::post()
{
    if (m_handle)
        return m_handle;
    KernelCallBlock* block = KernelCall::block();
    // Up to the transfer size the data travels in the transfer buffer; larger
    // data the kernel takes from its address.
    if (m_size > 0 && m_size <= kernelTransferSize)
        Mem::copy(m_data, block->transferBuffer, m_size);
    block->messageCode = m_code;
    block->messageSize = m_size;
    block->messageData = reinterpret_cast<uint32_t>(m_data);
    // A refused call leaves m_handle at 0, so the message stays writable and post can be tried
    // again.
    if (KernelCall::invoke(block, KernelCall::createMessage)) {
        m_handle = block->messageHandle;
        m_answerHandle = block->answerWaitHandle;
    }
    return m_handle;
}

void* OutMsg::data()
{
    return m_data;
}

Ref<InMsg> OutMsg::answer()
{
    if (m_handle == 0)
        return Ref<InMsg>();
    KernelCallBlock* block = KernelCall::block();
    block->messageHandle = m_handle;
    // When no reply is there yet the handle stays with this message, and the caller can ask again.
    if (!KernelCall::invoke(block, KernelCall::pollReply))
        return Ref<InMsg>();
    // The handle now belongs to the answer.
    uint32_t const handle = m_handle;
    m_handle = 0;
    return InMsg::create(handle);
}

bool OutMsg::waitAnswer(uint32_t milliseconds)
{
    return KernelCall::table()->wait(m_answerHandle, milliseconds) != 0;
}
