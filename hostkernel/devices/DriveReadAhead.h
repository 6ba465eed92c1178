#pragma once

// Reads ahead on a drive opened without the page cache: after two complete reads of
// the same length one after the other, the following units of that length are read
// by a few threads while the caller works, so several transfers are in flight. A read
// is answered from a unit read ahead only when that unit was read whole; anything
// else (another place, another length, a unit that failed) drops everything read
// ahead and the caller reads as if there were none, so a failing block is read again
// by the caller and reported exactly as without read-ahead.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace HostKernel {

class DriveReadAhead {
public:
    // Reads length bytes at offset into data; true only when all were read.
    using Reader = std::function<bool(uint8_t* data, size_t length, uint64_t offset)>;

    static constexpr uint32_t depth = 8;
    // Units outside these sizes are not read ahead.
    static constexpr size_t smallestUnit = 32 * 1024;
    static constexpr size_t largestUnit = 1 << 20;

    explicit DriveReadAhead(Reader reader);
    ~DriveReadAhead();
    DriveReadAhead(DriveReadAhead const&) = delete;
    DriveReadAhead& operator=(DriveReadAhead const&) = delete;

    // Copies the unit at offset when it was read ahead whole; otherwise drops
    // everything read ahead and answers false.
    bool take(uint64_t offset, size_t length, uint8_t* data);
    // Tells of a complete read of [offset, offset + length) by the caller or by take;
    // reads ahead the units that follow it below limit (the drive's readable bytes).
    void follow(uint64_t offset, size_t length, uint64_t limit);
    // Drops everything read ahead and waits for the reads in flight: before a write,
    // or before the drive's file changes.
    void drop();

private:
    enum class State { free, queued, reading, discarded, read, failed };
    struct Slot {
        State state = State::free;
        uint64_t offset = 0;
        size_t length = 0;
        uint8_t* data = nullptr;
        size_t capacity = 0;
    };

    void dropLocked();
    void work();

    Reader m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads;
    bool m_quitting = false;
    uint64_t m_lastEnd = ~uint64_t(0);
    size_t m_lastLength = 0;
    uint64_t m_nextAhead = 0;
};

}
