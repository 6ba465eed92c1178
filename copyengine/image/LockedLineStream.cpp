#include "copyengine/image/LockedLineStream.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/Thd.h"

LockedLineStream::LockedLineStream(Ref<OutStrm> const& out, Ref<Mon> const& lock)
    : m_lock(lock)
    , m_out(out)
{
}

LockedLineStream::~LockedLineStream()
{
    for (uint32_t i = 0; i < m_lineCount; ++i)
        Heap::free(m_lines[i].bytes);
    Heap::free(m_lines);
}

Ref<LockedLineStream> LockedLineStream::create(Ref<OutStrm> out)
{
    Ref<Mon> lock = Mon::create();
    if (!lock)
        return Ref<LockedLineStream>();
    return Ref<LockedLineStream>(new LockedLineStream(out, lock));
}

LockedLineStream::Line* LockedLineStream::lineOf(uint32_t thread)
{
    Line* free = nullptr;
    for (uint32_t i = 0; i < m_lineCount; ++i) {
        if (m_lines[i].inUse && m_lines[i].thread == thread)
            return &m_lines[i];
        if (!free && !m_lines[i].inUse)
            free = &m_lines[i];
    }
    if (!free) {
        uint64_t const bytes = uint64_t(m_lineCount + 1) * sizeof(Line);
        Line* lines = bytes <= 0xFFFFFFFFu ? static_cast<Line*>(Heap::alloc(uint32_t(bytes))) : nullptr;
        if (!lines)
            return nullptr;
        if (m_lineCount)
            Mem::copy(m_lines, lines, m_lineCount * sizeof(Line));
        Heap::free(m_lines);
        m_lines = lines;
        free = &m_lines[m_lineCount++];
        *free = Line { false, 0, nullptr, 0, 0, false, false };
    }
    free->inUse = true;
    free->thread = thread;
    return free;
}

bool LockedLineStream::append(Line& line, uint8_t byte)
{
    // Room for the cap, a '\r' and the '\n': what lies beyond is cut.
    constexpr uint32_t room = lineCap + 2;
    if (line.length == room - 1 && byte != '\n') {
        line.cut = true;
        return true;
    }
    if (line.length == line.capacity) {
        uint32_t grown = line.capacity ? line.capacity * 2 : 256;
        if (grown > room)
            grown = room;
        uint8_t* bytes = grown > line.capacity ? static_cast<uint8_t*>(Heap::alloc(grown)) : nullptr;
        if (!bytes)
            return false;
        if (line.length)
            Mem::copy(line.bytes, bytes, line.length);
        Heap::free(line.bytes);
        line.bytes = bytes;
        line.capacity = grown;
    }
    line.bytes[line.length++] = byte;
    return true;
}

uint32_t LockedLineStream::write(void const* source, uint32_t count)
{
    uint8_t const* bytes = static_cast<uint8_t const*>(source);
    m_lock->lock();
    Line* line = count ? lineOf(Thd::currentId()) : nullptr;
    for (uint32_t i = 0; line && i < count; ++i) {
        if (!line->overflow && !append(*line, bytes[i]))
            line->overflow = true;
        if (bytes[i] != '\n')
            continue;
        if (!line->overflow && m_out)
            emit(*line);
        line->length = 0;
        line->overflow = false;
        line->cut = false;
    }
    // A thread's line is held only while it is unfinished.
    if (line && line->length == 0 && !line->overflow)
        line->inUse = false;
    m_lock->unlock();
    return count;
}

void LockedLineStream::emit(Line& line)
{
    uint32_t text = line.length - 1;
    if (text > 0 && line.bytes[text - 1] == '\r')
        --text;
    if (!line.cut && text <= lineCap) {
        m_out->write(line.bytes, line.length);
        return;
    }
    // Cut as the printer cuts a text that is too wide: three dots in place of the rest.
    Mem::copy("...\r\n", line.bytes + lineCap - 3, 5);
    m_out->write(line.bytes, lineCap + 2);
}
