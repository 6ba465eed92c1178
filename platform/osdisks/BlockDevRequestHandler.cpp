#include "platform/osdisks/BlockDevRequestHandler.h"

#include "platform/hostcall/CopyCount.h"
#include "platform/osdisks/SharedMemoryTokens.h"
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
    return Ref<BlockDevRequestHandler>(new BlockDevRequestHandler(device));
}

BlockDevRequestHandler::BlockDevRequestHandler(Ref<BlockDevice> const& device)
    : m_device(device)
    , m_blockSize(device->blockSize())
    , m_blockCount(device->blockCount())
{
}

void BlockDevRequestHandler::release()
{
    if (m_device && m_deviceMemory)
        m_device->attachShared(Ref<PMem>());
    m_deviceMemory = nullptr;
    m_device.release();
}

uint32_t BlockDevRequestHandler::answer(Request const& request, Ref<PMem>& attached, OutStrm& reply, Client client)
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
    case BlockDevRequest::ReadShared:
    case BlockDevRequest::WriteShared:
        return transferShared(request, attached);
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
        forget(attached);
    attached = memory;
    return attached ? 1 : 0;
}

void BlockDevRequestHandler::forget(Ref<PMem> const& memory)
{
    if (m_device && memory && memory.get() == m_deviceMemory) {
        m_device->attachShared(Ref<PMem>());
        m_deviceMemory = nullptr;
        m_deviceHoldsMemory = false;
    }
}

uint32_t BlockDevRequestHandler::transferShared(Request const& request, Ref<PMem> const& attached)
{
    if (!attached || m_blockSize == 0)
        return 0;
    uint32_t count = clampToMedium(request.start(), request.count(), m_blockCount);
    count = clampToMemory(count, attached->size(), request.byteOffset(), m_blockSize);
    if (count == 0)
        return 0;
    bool const reading = request.code == BlockDevRequest::ReadShared;
    if (attached.get() != m_deviceMemory) {
        m_deviceHoldsMemory = m_device->attachShared(attached);
        m_deviceMemory = attached.get();
    }
    uint32_t done;
    if (m_deviceHoldsMemory) {
        done = reading ? m_device->readShared(request.start(), count, request.byteOffset())
                       : m_device->writeShared(request.start(), count, request.byteOffset());
    } else {
        uint8_t* place = attached->address(request.byteOffset());
        if (!place)
            return 0;
        done = reading ? m_device->read(request.start(), count, place) : m_device->write(request.start(), count, place);
    }
    return smaller(done, count);
}
