#include "hostkernel/devices/DriveWriteBatch.h"

#include <cstdlib>
#include <cstring>

namespace HostKernel {

DriveWriteBatch::DriveWriteBatch(Writer writer)
    : m_writer(std::move(writer))
{
}

DriveWriteBatch::~DriveWriteBatch()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_quitting = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

size_t DriveWriteBatch::write(uint8_t const* data, size_t length, uint64_t offset)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_threads.size() < depth)
        m_threads.emplace_back([this] { work(); });
    m_data = data;
    m_length = length;
    m_offset = offset;
    m_pieces = (length + pieceBytes - 1) / pieceBytes;
    m_nextPiece = 0;
    m_finished = 0;
    m_written.assign(m_pieces, false);
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_finished == m_pieces; });
    size_t done = 0;
    for (size_t piece = 0; piece < m_pieces && m_written[piece]; ++piece)
        done += length - piece * pieceBytes < pieceBytes ? length - piece * pieceBytes : pieceBytes;
    m_pieces = 0;
    return done;
}

void DriveWriteBatch::work()
{
    void* memory = nullptr;
    uint8_t* bounce = posix_memalign(&memory, memoryAlignment, pieceBytes) == 0 ? static_cast<uint8_t*>(memory) : nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quitting || m_nextPiece < m_pieces; });
        if (m_quitting)
            break;
        size_t const piece = m_nextPiece++;
        size_t const start = piece * pieceBytes;
        size_t const length = m_length - start < pieceBytes ? m_length - start : pieceBytes;
        uint8_t const* data = m_data + start;
        uint64_t const offset = m_offset + start;
        lock.unlock();
        bool whole = false;
        if ((reinterpret_cast<uintptr_t>(data) & (memoryAlignment - 1)) == 0) {
            whole = m_writer(data, length, offset);
        } else if (bounce) {
            memcpy(bounce, data, length);
            whole = m_writer(bounce, length, offset);
        }
        lock.lock();
        m_written[piece] = whole;
        if (++m_finished == m_pieces)
            m_changed.notify_all();
    }
    lock.unlock();
    free(bounce);
}

}
