#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Mon.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// An output stream that gathers bytes into lines and hands each finished line
// ('\n' included) to the wrapped stream in one write, under a monitor. Each
// thread gathers its own line, so that lines printed piece by piece by several
// threads never mix. Bytes after a thread's last '\n' wait for a later write of
// that thread to end their line. A line longer than lineCap bytes (its end not
// counted) is cut: its first lineCap - 3 bytes, then "..." and "\r\n".
class COPYENGINE_API LockedLineStream : public OutStrm {
public:
    static constexpr uint32_t lineCap = 4096;

    // Empty when the monitor cannot be had.
    static Ref<LockedLineStream> create(Ref<OutStrm> out);

    ~LockedLineStream() override;

    // Takes every byte (a line that finds no memory is dropped).
    uint32_t write(void const* source, uint32_t count) override;

private:
    // The line one thread is gathering.
    struct Line {
        bool inUse;
        uint32_t thread;
        uint8_t* bytes;
        uint32_t length;
        uint32_t capacity;
        bool overflow; // a byte found no memory: the line is dropped whole
        bool cut; // bytes past the cap were dropped
    };

    LockedLineStream(Ref<OutStrm> const& out, Ref<Mon> const& lock);
    // The caller's line, or a free one; null when no memory is left.
    Line* lineOf(uint32_t thread);
    static bool append(Line& line, uint8_t byte);
    // Hands the finished line (its '\n' last) to the stream.
    void emit(Line& line);

    Ref<Mon> m_lock;
    Ref<OutStrm> m_out;
    Line* m_lines = nullptr;
    uint32_t m_lineCount = 0;
};
