#include "drivers/firewire/AddressHandler.h"

namespace {

constexpr uint32_t highShift = 32;
constexpr uint64_t lowMask = 0xFFFFFFFFull;
constexpr uint32_t highMask = 0xFFFF;

uint64_t offsetOf(uint32_t offsetHigh, uint32_t offsetLow)
{
    return uint64_t(offsetHigh & highMask) << highShift | offsetLow;
}

uint64_t endOf(Ref<AddressHandler> const& handler)
{
    return handler->offset() + handler->length();
}

}

Ref<AddressHandler> AddressHandler::create(uint64_t offset, uint32_t length, Ref<RequestReceiver> const& receiver)
{
    Ref<AddressHandler> handler = new AddressHandler();
    if (!handler)
        return {};
    handler->m_offset = offset;
    handler->m_length = length;
    handler->m_receiver = receiver;
    return handler;
}

AddressHandler::~AddressHandler() = default;

void AddressHandler::receive(uint8_t const* packet, uint32_t size)
{
    if (Ref<RequestReceiver> receiver = m_receiver.lock())
        receiver->receive(packet, size);
}

uint64_t AddressHandler::offset()
{
    return m_offset;
}

uint32_t AddressHandler::offsetHigh()
{
    return uint32_t(m_offset >> highShift);
}

uint32_t AddressHandler::offsetLow()
{
    return uint32_t(m_offset & lowMask);
}

uint32_t AddressHandler::length()
{
    return m_length;
}

Ref<AddressMap> AddressMap::create()
{
    Ref<AddressMap> map = new AddressMap();
    if (!map)
        return {};
    map->m_lock = Mon::create();
    map->m_handlers = TList<Ref<AddressHandler>>::create();
    if (!map->m_lock || !map->m_handlers)
        return {};
    return map;
}

AddressMap::~AddressMap() = default;

Ref<AddressHandler> AddressMap::defaultHandler()
{
    Mon::Hold hold(*m_lock);
    if (!m_default)
        m_default = AddressHandler::create(0, 0, Ref<RequestReceiver>());
    return m_default;
}

Ref<AddressHandler> AddressMap::insert(uint32_t index, uint64_t offset, uint32_t length,
                                       Ref<RequestReceiver> const& receiver)
{
    Ref<AddressHandler> handler = AddressHandler::create(offset, length, receiver);
    if (!handler || !m_handlers->ins(index, handler))
        return {};
    return handler;
}

// The first gap that takes the length under the strict comparisons: before the
// first range, between two ranges (up to one below the next), or behind the last.
Ref<AddressHandler> AddressMap::allocate(Ref<RequestReceiver> const& receiver, uint32_t length)
{
    Mon::Hold hold(*m_lock);
    uint32_t count = m_handlers->count();
    uint64_t limit = count > 0 ? m_handlers->get(0)->offset() : emptyLimit;
    if (allocationStart + length < limit)
        return insert(0, allocationStart, length, receiver);
    for (uint32_t i = 1; i < count; ++i) {
        uint64_t candidate = endOf(m_handlers->get(i - 1));
        if (candidate + length < m_handlers->get(i)->offset() - 1)
            return insert(i, candidate, length, receiver);
    }
    if (count > 0) {
        uint64_t candidate = endOf(m_handlers->get(count - 1));
        if (candidate + length < allocationLimit)
            return insert(count, candidate, length, receiver);
    }
    return {};
}

Ref<AddressHandler> AddressMap::registerRange(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length,
                                              Ref<RequestReceiver> const& receiver)
{
    Mon::Hold hold(*m_lock);
    if (!isRangeFree(offsetHigh, offsetLow, length))
        return {};
    return insert(m_handlers->count(), offsetOf(offsetHigh, offsetLow), length, receiver);
}

void AddressMap::release(Ref<AddressHandler> const& handler)
{
    Mon::Hold hold(*m_lock);
    m_handlers->remove(handler);
    if (m_default == handler)
        m_default = Ref<AddressHandler>();
}

// Not free only when the range lies wholly inside one existing range.
bool AddressMap::isRangeFree(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length)
{
    Mon::Hold hold(*m_lock);
    uint64_t start = offsetOf(offsetHigh, offsetLow);
    for (uint32_t i = 0; i < m_handlers->count(); ++i) {
        Ref<AddressHandler> handler = m_handlers->get(i);
        if (start >= handler->offset() && start + length <= endOf(handler))
            return false;
    }
    return true;
}

bool AddressMap::dispatch(uint32_t offsetHigh, uint32_t offsetLow, uint8_t const* packet, uint32_t size)
{
    Mon::Hold hold(*m_lock);
    uint64_t address = offsetOf(offsetHigh, offsetLow);
    for (uint32_t i = 0; i < m_handlers->count(); ++i) {
        Ref<AddressHandler> handler = m_handlers->get(i);
        if (handler->covers(address)) {
            handler->receive(packet, size);
            return true;
        }
    }
    return false;
}

uint32_t AddressMap::count()
{
    Mon::Hold hold(*m_lock);
    return m_handlers->count();
}

Ref<AddressHandler> AddressMap::at(uint32_t index)
{
    Mon::Hold hold(*m_lock);
    return m_handlers->get(index);
}
