#pragma once

// A ring of input events between one producer (the viewer link) and consumers that
// wait for the next event. It keeps 1000 events; when the reader has fallen that far
// behind, a new event is dropped, so no event is ever read twice or out of order.

#include <cstdint>
#include <mutex>
#include <vector>

namespace HostKernel {

class InputRing {
public:
    static constexpr uint32_t capacity = 1000;

    // Null when its semaphore cannot be made.
    static InputRing* create(uint32_t recordSize);
    ~InputRing();
    InputRing(InputRing const&) = delete;
    InputRing& operator=(InputRing const&) = delete;

    // Stores a copy of the record; false (and the record dropped) when the ring is full.
    bool put(void const* record);
    // Waits without time-out for the next record and copies it out.
    void take(void* record);
    // Takes the next record when one is there; false at once otherwise.
    bool tryTake(void* record);
    uint32_t unread() const;

private:
    InputRing(uint32_t recordSize, uint32_t semaphore);
    void takeLocked(void* record);

    uint32_t const m_recordSize;
    uint32_t const m_semaphore; // counts the unread records
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_records;
    uint32_t m_put = 0;
    uint32_t m_get = 0;
    uint32_t m_unread = 0;
};

}
