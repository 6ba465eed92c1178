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
    // Long enough that few host writes carry the range, short enough that all threads get one.
    size_t piece = (length / depth + pieceBytes - 1) / pieceBytes * pieceBytes;
    piece = piece < pieceBytes ? pieceBytes : piece > largestPiece ? largestPiece : piece;
    m_data = data;
    m_length = length;
    m_offset = offset;
    m_piece = piece;
    m_pieces = (length + piece - 1) / piece;
    m_nextPiece = 0;
    m_finished = 0;
    m_written.assign(m_pieces, 0);
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_finished == m_pieces; });
    size_t done = 0;
    for (size_t index = 0; index < m_pieces; ++index) {
        size_t const whole = length - index * piece < piece ? length - index * piece : piece;
        done += m_written[index];
        if (m_written[index] < whole)
            break;
    }
    m_pieces = 0;
    return done;
}

bool DriveWriteBatch::writePiece(uint8_t const* data, size_t length, uint64_t offset, uint8_t*& bounce)
{
    if ((reinterpret_cast<uintptr_t>(data) & (memoryAlignment - 1)) == 0)
        return m_writer(data, length, offset);
    void* memory = nullptr;
    if (!bounce && posix_memalign(&memory, memoryAlignment, largestPiece) == 0)
        bounce = static_cast<uint8_t*>(memory);
    if (!bounce)
        return false;
    memcpy(bounce, data, length);
    return m_writer(bounce, length, offset);
}

void DriveWriteBatch::work()
{
    uint8_t* bounce = nullptr; // made at the first piece that needs it
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quitting || m_nextPiece < m_pieces; });
        if (m_quitting)
            break;
        size_t const piece = m_nextPiece++;
        size_t const start = piece * m_piece;
        size_t const length = m_length - start < m_piece ? m_length - start : m_piece;
        uint8_t const* data = m_data + start;
        uint64_t const offset = m_offset + start;
        lock.unlock();
        size_t written = writePiece(data, length, offset, bounce) ? length : 0;
        if (written < length && length > pieceBytes) {
            // Again in the smallest pieces, up to the first that fails.
            while (written < length) {
                size_t const part = length - written < pieceBytes ? length - written : pieceBytes;
                if (!writePiece(data + written, part, offset + written, bounce))
                    break;
                written += part;
            }
        }
        lock.lock();
        m_written[piece] = written;
        if (++m_finished == m_pieces)
            m_changed.notify_all();
    }
    lock.unlock();
    free(bounce);
}

}
