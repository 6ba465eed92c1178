#pragma once

// Writes a long range of a drive opened without the page cache as pieces of a few
// times pieceBytes (up to largestPiece), several in flight on a few threads. A piece
// that fails is written again pieceBytes at a time up to the first of those that
// fails, and the batch answers the bytes of the pieceBytes written whole before the
// first failure, so the caller can write the rest again as it would without the
// batch. Memory that is not aligned for unbuffered transfers is copied into aligned
// buffers of the threads.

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
    static constexpr size_t largestPiece = 1 << 20;
    static constexpr uintptr_t memoryAlignment = 4096;

    explicit DriveWriteBatch(Writer writer);
    ~DriveWriteBatch();
    DriveWriteBatch(DriveWriteBatch const&) = delete;
    DriveWriteBatch& operator=(DriveWriteBatch const&) = delete;

    // Whether a write of that length gains from going in pieces.
    static bool worthIt(size_t length) { return length > pieceBytes; }

    // The bytes of the whole pieceBytes from the start that were written. One caller at a time.
    size_t write(uint8_t const* data, size_t length, uint64_t offset);

private:
    void work();
    // Writes one piece of at most largestPiece, through bounce (made when first
    // needed) when data is not aligned.
    bool writePiece(uint8_t const* data, size_t length, uint64_t offset, uint8_t*& bounce);

    Writer m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    bool m_quitting = false;
    // The batch under way.
    uint8_t const* m_data = nullptr;
    size_t m_length = 0;
    uint64_t m_offset = 0;
    size_t m_piece = 0;
    size_t m_pieces = 0;
    size_t m_nextPiece = 0;
    size_t m_finished = 0;
    std::vector<size_t> m_written;
};

}
