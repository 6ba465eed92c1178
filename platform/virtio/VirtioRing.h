#pragma once

// A driver's side of one split ring in its legacy layout, over plain memory that
// the device reaches by its physical address: chains of buffers are added,
// published, and taken back from the used ring once the device is done. No
// library, no allocation: built into programs and into the host alike. The
// driver's own bookkeeping (free list, chain lengths) is kept here, outside the
// memory the device may write.
// virtio 1.1, 2.6: Split Virtqueues.

#include "platform/virtio/VirtioScsi.h"

#include <cstdint>

namespace Virtio {

struct RingBuffer {
    uint64_t address; // physical
    uint32_t length;
    bool deviceWrites;
};

class SplitRing {
public:
    static constexpr uint16_t maxSize = 1024;
    static constexpr uint16_t noChain = 0xFFFF;

    // memory: ringBytes(size) bytes at physical (LegacyRingAlign aligned); it is
    // zeroed. size: the queue size the device reports (a power of two up to maxSize).
    bool attach(void* memory, uint32_t physical, uint16_t size)
    {
        if (!memory || size == 0 || size > maxSize || (size & (size - 1)) || physical % LegacyRingAlign
            || uint64_t(physical) + ringBytes(size) > 0x100000000ull)
            return false;
        m_memory = static_cast<uint8_t volatile*>(memory);
        m_physical = physical;
        m_size = size;
        for (uint32_t i = 0; i < ringBytes(size); ++i)
            m_memory[i] = 0;
        for (uint16_t i = 0; i < size; ++i) {
            m_link[i] = uint16_t(i + 1);
            m_chainLength[i] = 0;
        }
        m_freeHead = 0;
        m_free = size;
        m_availIndex = 0;
        m_usedIndex = 0;
        return true;
    }

    // What the device's QueuePfn register takes.
    uint32_t pfn() const { return m_physical >> QueueAddressShift; }
    uint16_t size() const { return m_size; }
    uint16_t freeDescriptors() const { return m_free; }

    // Asks the device not to interrupt for this ring (a hint it may ignore).
    void setInterrupts(bool on) { store16(availOffset(m_size), on ? 0 : AvailNoInterrupt); }

    // Adds a chain of count buffers (those the device reads first) to the available
    // ring, not yet visible to the device. The chain's id, or noChain when the ring
    // has not count free descriptors.
    uint16_t add(RingBuffer const* buffers, uint16_t count)
    {
        if (!buffers || count == 0 || count > m_free)
            return noChain;
        uint16_t const head = m_freeHead;
        uint16_t id = head;
        for (uint16_t i = 0; i < count; ++i) {
            uint16_t const next = m_link[id];
            uint32_t const at = id * uint32_t(sizeof(RingDescriptor));
            store64(at, buffers[i].address);
            store32(at + 8, buffers[i].length);
            uint16_t flags = buffers[i].deviceWrites ? DescDeviceWrites : 0;
            if (i + 1 < count)
                flags |= DescNext;
            store16(at + 12, flags);
            store16(at + 14, i + 1 < count ? next : 0);
            if (i + 1 < count)
                id = next;
            else
                m_freeHead = next;
        }
        m_chainLength[head] = count;
        m_free = uint16_t(m_free - count);
        store16(availRingOffset(m_size, m_availIndex % m_size), head);
        ++m_availIndex;
        return head;
    }

    // Makes the chains added so far visible to the device; the caller then
    // notifies it (QueueNotify).
    void publish()
    {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        store16(availOffset(m_size) + 2, m_availIndex);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }

    // Takes the next chain the device has finished: its id and the bytes the
    // device wrote. False when none is waiting. A used entry that names no chain
    // in flight is passed over and counted (strayEntries).
    bool takeUsed(uint16_t& chain, uint32_t& written)
    {
        for (;;) {
            uint16_t const deviceIndex = load16(usedOffset(m_size) + 2);
            if (deviceIndex == m_usedIndex)
                return false;
            __atomic_thread_fence(__ATOMIC_SEQ_CST);
            uint32_t const at = usedRingOffset(m_size, m_usedIndex % m_size);
            uint32_t const id = load32(at);
            uint32_t const length = load32(at + 4);
            ++m_usedIndex;
            if (id >= m_size || m_chainLength[id] == 0) {
                ++m_strayEntries;
                continue;
            }
            release(uint16_t(id));
            chain = uint16_t(id);
            written = length;
            return true;
        }
    }

    // True when the device has finished a chain not yet taken.
    bool hasUsed() const { return m_memory && load16(usedOffset(m_size) + 2) != m_usedIndex; }

    uint32_t strayEntries() const { return m_strayEntries; }

private:
    void release(uint16_t head)
    {
        uint16_t last = head;
        for (uint16_t i = 1; i < m_chainLength[head]; ++i)
            last = m_link[last];
        m_link[last] = m_freeHead;
        m_freeHead = head;
        m_free = uint16_t(m_free + m_chainLength[head]);
        m_chainLength[head] = 0;
    }

    void store16(uint32_t at, uint16_t value) { *reinterpret_cast<uint16_t volatile*>(m_memory + at) = value; }
    void store32(uint32_t at, uint32_t value) { *reinterpret_cast<uint32_t volatile*>(m_memory + at) = value; }
    void store64(uint32_t at, uint64_t value)
    {
        store32(at, uint32_t(value));
        store32(at + 4, uint32_t(value >> 32));
    }
    uint16_t load16(uint32_t at) const { return *reinterpret_cast<uint16_t const volatile*>(m_memory + at); }
    uint32_t load32(uint32_t at) const { return *reinterpret_cast<uint32_t const volatile*>(m_memory + at); }

    uint8_t volatile* m_memory = nullptr;
    uint32_t m_physical = 0;
    uint16_t m_size = 0;
    uint16_t m_freeHead = 0;
    uint16_t m_free = 0;
    uint16_t m_availIndex = 0; // the driver's next available entry, free running
    uint16_t m_usedIndex = 0; // the next used entry to take, free running
    uint32_t m_strayEntries = 0;
    uint16_t m_link[maxSize] = {}; // next descriptor: in a chain, or in the free list
    uint16_t m_chainLength[maxSize] = {}; // at a chain's head while it is in flight
};

}
