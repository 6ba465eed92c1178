#pragma once

#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// What takes the requests that arrive for a local address range: the packet as it
// lies in the receive buffer (header, data, trailer) and its size.
class RequestReceiver : public virtual RefCount {
public:
    virtual void receive(uint8_t const* packet, uint32_t size) = 0;

protected:
    virtual ~RequestReceiver() = default;
};

// A local address range and a weak reference to its receiver.
class AddressHandler : public Object {
public:
    static Ref<AddressHandler> create(uint64_t offset, uint32_t length, Ref<RequestReceiver> const& receiver);
    ~AddressHandler() override;

    // Hands the packet to the receiver while it lives; drops it otherwise.
    virtual void receive(uint8_t const* packet, uint32_t size);
    virtual uint64_t offset();
    virtual uint32_t offsetHigh();
    virtual uint32_t offsetLow();
    virtual uint32_t length();

    bool covers(uint64_t address) const { return address >= m_offset && address < m_offset + m_length; }

private:
    AddressHandler() = default;

    uint64_t m_offset = 0;
    uint32_t m_length = 0;
    WeakRef<RequestReceiver> m_receiver;
};

// The local address ranges that receive requests, kept in ascending order by
// allocation; one lock guards the list, and dispatch calls receivers under it.
class AddressMap : public Object {
public:
    static constexpr uint64_t allocationStart = 0x000100000000ull;
    static constexpr uint64_t allocationLimit = 0x00FFFF000000ull;
    static constexpr uint64_t emptyLimit = 0xFFFF00000000ull;

    static Ref<AddressMap> create();
    ~AddressMap() override;

    Ref<AddressHandler> defaultHandler();
    Ref<AddressHandler> allocate(Ref<RequestReceiver> const& receiver, uint32_t length);
    Ref<AddressHandler> registerRange(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length,
                                      Ref<RequestReceiver> const& receiver);
    void release(Ref<AddressHandler> const& handler);
    bool isRangeFree(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length);
    // The first handler whose range holds the request's start gets it; false when none.
    bool dispatch(uint32_t offsetHigh, uint32_t offsetLow, uint8_t const* packet, uint32_t size);

    uint32_t count();
    Ref<AddressHandler> at(uint32_t index);

private:
    AddressMap() = default;
    Ref<AddressHandler> insert(uint32_t index, uint64_t offset, uint32_t length, Ref<RequestReceiver> const& receiver);

    Ref<Mon> m_lock;
    Ref<TList<Ref<AddressHandler>>> m_handlers;
    Ref<AddressHandler> m_default;
};
