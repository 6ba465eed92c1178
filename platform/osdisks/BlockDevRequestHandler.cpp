#include "platform/osdisks/BlockDevRequestHandler.h"

#include "platform/hostcall/CopyCount.h"
#include "platform/osdisks/SharedMemoryTokens.h"
#include "runtime/Assert.h"
#include "runtime/HeapBuffer.h"
#include "runtime/OutStrm.h"

using namespace BlockDevChannel;

namespace {

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

}

Ref<BlockDevRequestHandler> BlockDevRequestHandler::create(Ref<BlockDevice> device)
{
    if (!device)
        return Ref<BlockDevRequestHandler>();
    Ref<Mon> lock = Mon::create();
    Ref<Sem> drained = Sem::create(0);
    if (!lock || !drained)
        return Ref<BlockDevRequestHandler>();
    return Ref<BlockDevRequestHandler>(new BlockDevRequestHandler(device, lock, drained));
}

BlockDevRequestHandler::BlockDevRequestHandler(Ref<BlockDevice> const& device, Ref<Mon> const& lock,
                                               Ref<Sem> const& drained)
    : m_device(device)
    , m_blockSize(device->blockSize())
    , m_blockCount(device->blockCount())
    , m_lock(lock)
    , m_drained(drained)
{
}

void BlockDevRequestHandler::drain()
{
    m_draining.store(true);
    while (m_inFlight.load() != 0)
        m_drained->wait();
    m_draining.store(false);
}

void BlockDevRequestHandler::release()
{
    Mon::Hold locked(*m_lock);
    drain();
    if (m_device && m_deviceMemory)
        m_device->attachShared(Ref<PMem>());
    m_deviceMemory = nullptr;
    m_device.release();
}

uint32_t BlockDevRequestHandler::answer(Request const& request, Ref<PMem>& attached, OutStrm& reply, Client client)
{
    if (request.code == BlockDevRequest::ReadShared || request.code == BlockDevRequest::WriteShared)
        return transferShared(request, attached);
    Mon::Hold locked(*m_lock);
    drain();
    return answerAlone(request, attached, reply, client);
}

uint32_t BlockDevRequestHandler::answerAlone(Request const& request, Ref<PMem>& attached, OutStrm& reply, Client client)
{
    if (!m_device)
        return 0;
    switch (request.code) {
    case BlockDevRequest::GetBlockCount:
        return m_blockCount;
    case BlockDevRequest::GetBlockSize:
        return m_blockSize;
    case BlockDevRequest::Read:
        if (request.start() == identifyStart)
            return readIdentify(reply);
        return readBlocks(request.start(), request.count(), reply);
    case BlockDevRequest::Write:
        return writeBlocks(request);
    case BlockDevRequest::GetDescription:
        return description(reply);
    case BlockDevRequest::AttachShared:
        return attach(request.words[0], client, attached);
    case BlockDevRequest::GetOptions:
        return m_device->options();
    case BlockDevRequest::SetOptions:
        return m_device->setOptions(request.words[0]);
    case BlockDevRequest::GetOptionMask:
        return m_device->optionMask();
    case BlockDevRequest::GetCacheSize:
        return m_device->cacheSize();
    default:
        return 0;
    }
}

uint32_t BlockDevRequestHandler::transferLimit()
{
    uint32_t limit = blocksPerMessage(m_blockSize);
    uint32_t const deviceLimit = m_device->maxTransfer();
    if (deviceLimit)
        limit = smaller(limit, deviceLimit);
    return limit;
}

uint32_t BlockDevRequestHandler::readIdentify(OutStrm& reply)
{
    // The device may fill a whole block of its own size.
    uint32_t const bytes = m_blockSize > identifyBytes ? m_blockSize : identifyBytes;
    HeapBuffer record(bytes);
    if (!record.bytes() || m_device->read(identifyStart, 1, record.bytes()) != 1)
        return 0;
    return reply.write(record.bytes(), identifyBytes) == identifyBytes ? 1 : 0;
}

uint32_t BlockDevRequestHandler::readBlocks(uint32_t start, uint32_t count, OutStrm& reply)
{
    if (m_blockSize == 0)
        return 0;
    count = smaller(clampToMedium(start, count, m_blockCount), transferLimit());
    if (count == 0)
        return 0;
    HeapBuffer buffer(m_blockSize, count);
    if (!buffer.bytes())
        return 0;
    uint32_t const done = smaller(m_device->read(start, count, buffer.bytes()), count);
    // A reply carries exactly the blocks it reports; a short write of the reply
    // reports only the blocks whose data went along.
    uint32_t const written = reply.write(buffer.bytes(), done * m_blockSize);
    CopyCount::add(written);
    return written / m_blockSize;
}

uint32_t BlockDevRequestHandler::writeBlocks(Request const& request)
{
    if (m_blockSize == 0)
        return 0;
    uint32_t count = smaller(clampToMedium(request.start(), request.count(), m_blockCount), transferLimit());
    // Only blocks whose data came along are written.
    count = smaller(count, request.payloadBytes / m_blockSize);
    if (count == 0)
        return 0;
    return smaller(m_device->write(request.start(), count, request.payload), count);
}

uint32_t BlockDevRequestHandler::description(OutStrm& reply)
{
    Ref<String> texts[descriptionCount];
    for (uint32_t i = 0; i < descriptionCount; ++i)
        texts[i] = m_device->info(i);
    writeDescription(reply, texts);
    return 0;
}

uint32_t BlockDevRequestHandler::attach(uint32_t handle, Client client, Ref<PMem>& attached)
{
    Ref<PMem> memory;
    if (client == Client::sameProcess)
        memory = SharedMemoryTokens::find(handle);
    else if (handle != 0)
        memory = PMem::open(handle);
    if (attached && attached != memory)
        letGo(attached.get());
    attached = memory;
    if (client == Client::sameProcess && memory)
        SharedMemoryTokens::offerHandler(handle, Ref<BlockDevRequestHandler>(this));
    return attached ? 1 : 0;
}

void BlockDevRequestHandler::forget(Ref<PMem>& attached)
{
    Mon::Hold locked(*m_lock);
    drain();
    letGo(attached.get());
}

void BlockDevRequestHandler::letGo(PMem* memory)
{
    KORVANE_ASSERT(m_inFlight.load() == 0);
    if (m_device && memory && memory == m_deviceMemory) {
        m_device->attachShared(Ref<PMem>());
        m_deviceMemory = nullptr;
        m_deviceHoldsMemory = false;
    }
}

uint32_t BlockDevRequestHandler::transferDirect(bool reading, uint32_t start, uint32_t count, uint32_t byteOffset,
                                                Ref<PMem>& attached)
{
    Request request;
    request.code = reading ? BlockDevRequest::ReadShared : BlockDevRequest::WriteShared;
    request.words[0] = start;
    request.words[1] = count;
    request.words[2] = byteOffset;
    return transferShared(request, attached);
}

uint32_t BlockDevRequestHandler::transferShared(Request const& request, Ref<PMem>& attached)
{
    bool const reading = request.code == BlockDevRequest::ReadShared;
    Ref<PMem> memory;
    uint32_t count = 0;
    {
        Mon::Hold locked(*m_lock);
        if (!m_device || !attached || m_blockSize == 0)
            return 0;
        count = clampToMedium(request.start(), request.count(), m_blockCount);
        count = clampToMemory(count, attached->size(), request.byteOffset(), m_blockSize);
        if (count == 0)
            return 0;
        if (attached.get() != m_deviceMemory) {
            // The device's memory changes only while none of its transfers is under way.
            drain();
            m_deviceHoldsMemory = m_device->attachShared(attached);
            m_deviceMemory = attached.get();
        }
        if (!m_deviceHoldsMemory) {
            drain();
            uint8_t* place = attached->address(request.byteOffset());
            if (!place)
                return 0;
            uint32_t const done = reading ? m_device->read(request.start(), count, place)
                                          : m_device->write(request.start(), count, place);
            return smaller(done, count);
        }
        // Counted under the lock: no switch of the device's memory can start until
        // this transfer is done.
        m_inFlight.fetch_add(1);
        memory = attached;
    }
    uint32_t const done = reading ? m_device->readShared(request.start(), count, request.byteOffset())
                                  : m_device->writeShared(request.start(), count, request.byteOffset());
    if (m_inFlight.fetch_sub(1) == 1 && m_draining.load())
        m_drained->signal();
    return smaller(done, count);
}
