#pragma once

// Writes a long range of a drive opened without the page cache as pieces of
// pieceBytes, several in flight on a few threads, and answers the bytes of the
// pieces written whole before the first one that failed, so the caller can write
// the rest again as it would without the batch. Memory that is not aligned for
// unbuffered transfers is copied into aligned buffers of the threads.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace HostKernel {

class DriveWriteBatch {
public:
    // Writes length bytes of data at offset; true only when all were written.
    using Writer = std::function<bool(uint8_t const* data, size_t length, uint64_t offset)>;

    static constexpr uint32_t depth = 8;
    static constexpr size_t pieceBytes = 128 * 1024;
    static constexpr uintptr_t memoryAlignment = 4096;

    explicit DriveWriteBatch(Writer writer);
    ~DriveWriteBatch();
    DriveWriteBatch(DriveWriteBatch const&) = delete;
    DriveWriteBatch& operator=(DriveWriteBatch const&) = delete;

    // Whether a write of that length gains from going in pieces.
    static bool worthIt(size_t length) { return length > pieceBytes; }

    // The bytes of the whole pieces from the start that were written. One caller at a time.
    size_t write(uint8_t const* data, size_t length, uint64_t offset);

private:
    void work();

    Writer m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    bool m_quitting = false;
    // The batch under way.
    uint8_t const* m_data = nullptr;
    size_t m_length = 0;
    uint64_t m_offset = 0;
    size_t m_pieces = 0;
    size_t m_nextPiece = 0;
    size_t m_finished = 0;
    std::vector<bool> m_written;
};

}
