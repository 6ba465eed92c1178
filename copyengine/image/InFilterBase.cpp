#include "copyengine/image/InFilterBase.h"

#include "copyengine/LogLines.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Mem.h"

InFilterBase::~InFilterBase() = default;

uint32_t InFilterBase::plainRead(void* destination, uint32_t count)
{
    Ref<DataBuffer> buffer;
    doGetData(&buffer, count);
    uint32_t moved = 0;
    if (buffer && buffer->data) {
        moved = count < buffer->length ? count : buffer->length;
        Mem::copy(buffer->data, destination, moved);
        CopyCount::add(moved);
    }
    doConsume(moved);
    return moved;
}

void InFilterBase::getData(Ref<DataBuffer>* out, uint32_t want)
{
    if (locked) {
        logText(LogLevel::Warning, "Call to InFilterBase::getData while locked!");
        out->release();
        return;
    }
    locked = true;
    doGetData(out, want);
}

void InFilterBase::consume(uint32_t count)
{
    if (!locked) {
        logText(LogLevel::Warning, "Call to InFilterBase::consume while not locked");
        return;
    }
    doConsume(count);
    locked = false;
}

uint32_t InFilterBase::read(void* destination, uint32_t count)
{
    if (locked) {
        logText(LogLevel::Warning, "Call to InFilterBase::read while locked!");
        return 0;
    }
    return plainRead(destination, count);
}
