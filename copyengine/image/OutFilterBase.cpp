#include "copyengine/image/OutFilterBase.h"

#include "copyengine/LogLines.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Mem.h"

#include <cstdint>

OutFilterBase::~OutFilterBase() = default;

uint32_t OutFilterBase::plainWrite(void const* source, uint32_t count)
{
    if (count == 0) {
        doEof();
        return 0;
    }
    Ref<MemBufferStream> buffer;
    doGetBuffer(&buffer);
    uint32_t moved = 0;
    if (buffer && buffer->data) {
        moved = count < buffer->capacity ? count : buffer->capacity;
        Mem::copy(source, buffer->data, moved);
        CopyCount::add(moved);
    }
    return doCommit(moved);
}

void OutFilterBase::getBuffer(Ref<MemBufferStream>* out)
{
    if (locked) {
        Ref<CharPrinter> printer = logLine(LogLevel::Warning);
        ((printer << "Call to OutFilterBase::getBuffer while locked: ")->hex()
         << uint32_t(reinterpret_cast<uintptr_t>(this)))
            ->endl();
        out->release();
        return;
    }
    locked = true;
    doGetBuffer(out);
}

uint32_t OutFilterBase::commit(uint32_t count)
{
    if (!locked) {
        logText(LogLevel::Warning, "Call to OutFilterBase::commit while not locked");
        return 0;
    }
    uint32_t accepted = doCommit(count);
    locked = false;
    return accepted;
}

void OutFilterBase::eof()
{
    if (locked) {
        logText(LogLevel::Warning, "Call to eof OutFilterBase::eof while locked!");
        return;
    }
    doEof();
}

uint32_t OutFilterBase::write(void const* source, uint32_t count)
{
    if (locked) {
        logText(LogLevel::Warning, "Call to OutFilterBase::write while locked!");
        return 0;
    }
    return plainWrite(source, count);
}
