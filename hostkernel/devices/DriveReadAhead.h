#pragma once

// Reads ahead on a drive opened without the page cache: after two complete reads of
// the same length one after the other, the following units of that length are read
// by a few threads while the caller works, several units to one host read (a span),
// so few and long transfers are in flight. A span that does not read whole is read
// again unit by unit, so each unit holds what a read of it alone gives: all of it,
// or the bytes before the failure. A read of one of those units is answered from
// them. Other reads from a unit that failed to the end of what was read ahead are
// left to the caller without dropping anything (it narrows around the failing block
// there, in pieces of other lengths); anything else (another place, another
// length) drops everything read ahead and the caller reads as if there were none.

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
    // Reads length bytes at offset into data; answers the bytes read before the
    // first failure (errno tells that failure).
    using Reader = std::function<size_t(uint8_t* data, size_t length, uint64_t offset)>;

    static constexpr uint32_t depth = 8;
    // Units outside these sizes are not read ahead.
    static constexpr size_t smallestUnit = 32 * 1024;
    static constexpr size_t largestUnit = 1 << 20;
    // The most one host read of the read-ahead moves.
    static constexpr size_t spanBytes = 1 << 20;
    // What take answers for a read it does not hold.
    static constexpr size_t notHeld = ~size_t(0);

    // One caller at a time: take, follow and drop are not called at once.
    explicit DriveReadAhead(Reader reader);
    ~DriveReadAhead();
    DriveReadAhead(DriveReadAhead const&) = delete;
    DriveReadAhead& operator=(DriveReadAhead const&) = delete;

    // For the unit at offset that was read ahead: copies what its read gave and
    // answers those bytes (length when whole). Otherwise notHeld, after dropping
    // everything read ahead unless the read lies between a unit that failed and the
    // end of what was read ahead.
    size_t take(uint64_t offset, size_t length, uint8_t* data);
    // Tells of a complete read of [offset, offset + length) by the caller or by take;
    // reads ahead the units that follow it below limit (the drive's readable bytes).
    void follow(uint64_t offset, size_t length, uint64_t limit);
    // Drops everything read ahead and waits for the reads in flight: before a write,
    // or before the drive's file changes.
    void drop();

private:
    static constexpr uint32_t maxUnits = spanBytes / smallestUnit;
    static_assert(maxUnits <= 32, "a span's units are bits of one word");

    // A span that did not read whole goes to alone: its units are read one by one,
    // by any of the threads, and each can be taken once its own read is done.
    enum class State { free, queued, reading, alone, discarded, read };
    struct Span {
        State state = State::free;
        uint64_t offset = 0;
        size_t unit = 0;
        uint32_t units = 0;
        uint32_t taken = 0; // units handed out or passed, one bit each
        uint32_t done = 0; // units whose read is over, one bit each
        uint32_t nextAlone = 0; // the next unit to read alone
        uint32_t inFlight = 0; // units being read alone
        bool refused = false; // the medium refused the transfer itself: the caller finds out why
        size_t moved[maxUnits] = {}; // bytes each unit's read gave
        uint8_t* data = nullptr;
        size_t capacity = 0;

        uint64_t end() const { return offset + uint64_t(unit) * units; }
        uint32_t allUnits() const;
    };

    static bool isLive(State state);
    void dropLocked();
    // Marks the units that end at or before offset as passed; frees or discards the
    // spans all of whose units are.
    void passBefore(uint64_t offset);
    // Where the last span read ahead ends.
    uint64_t aheadEnd() const;
    void work();
    // After a unit's read alone: the span is read once all are, freed once discarded
    // and no read of it is left.
    void settleAlone(Span& span);

    Reader m_reader;
    std::mutex m_mutex;
    std::condition_variable m_queued; // the threads wait for spans to read
    std::condition_variable m_finished; // the caller waits for spans read
    std::vector<Span> m_spans;
    std::vector<std::thread> m_threads;
    bool m_quitting = false;
    uint64_t m_lastEnd = ~uint64_t(0);
    size_t m_lastLength = 0;
    bool m_lastTaken = false; // the last read was answered whole from a span
    // Where the last unit that failed in a span starts: reads from there to the end
    // of what was read ahead keep it.
    bool m_failed = false;
    uint64_t m_failedStart = 0;
};

}
