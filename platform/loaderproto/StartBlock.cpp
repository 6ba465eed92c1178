#include "platform/loaderproto/StartBlock.h"

#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/Words.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Proc.h"

namespace StartBlock {

namespace {

void putWord(uint8_t*& at, uint32_t value)
{
    ByteOrder::writeLe32(at, value);
    at += 4;
}

void putText(uint8_t*& at, Ref<String> const& text)
{
    uint32_t length = text ? text->length() : 0;
    putWord(at, length);
    if (length)
        text->copyTo(0, length, reinterpret_cast<char*>(at));
    at += length;
}

}

uint32_t encodedSize(Ref<String> const& program, Ref<String> const* arguments, uint32_t argumentCount)
{
    if (!program || argumentCount >= 0x3FFFFFFFu)
        return 0;
    uint64_t size = 4 + 4 + uint64_t(program->length());
    for (uint32_t i = 0; i < argumentCount; ++i)
        size += 4 + uint64_t(arguments[i] ? arguments[i]->length() : 0);
    return size > 0xFFFFFFFFull ? 0 : uint32_t(size);
}

bool encode(uint8_t* destination, uint32_t size, Ref<String> const& program, Ref<String> const* arguments,
            uint32_t argumentCount)
{
    uint32_t needed = encodedSize(program, arguments, argumentCount);
    if (!destination || needed == 0 || needed > size)
        return false;
    uint8_t* at = destination;
    putWord(at, argumentCount + 1);
    putText(at, program);
    for (uint32_t i = 0; i < argumentCount; ++i)
        putText(at, arguments[i]);
    return true;
}

uint32_t startProgram(Ref<String> const& program, uint32_t priority, Ref<String> const* arguments,
                      uint32_t argumentCount)
{
    uint32_t size = encodedSize(program, arguments, argumentCount);
    auto* block = size ? static_cast<uint8_t*>(Heap::alloc(size)) : nullptr;
    if (!block)
        return 0;
    uint32_t process = 0;
    if (encode(block, size, program, arguments, argumentCount))
        process = Proc::create(String::create(startupProgramName), priority, block, size);
    // The kernel keeps its own copy for the new process.
    Heap::free(block);
    return process;
}

bool read(Ref<InStrm> const& stream, TList<Ref<String>>& arguments, StartEnvironment* environment)
{
    uint32_t count = 0;
    if (!stream || !readWord(*stream, count))
        return false;
    // Each String is read as it comes, so a false count costs nothing until the
    // block runs out.
    for (uint32_t i = 0; i < count; ++i) {
        Ref<String> text = String::create(stream);
        if (!text || !arguments.ins(arguments.count(), text))
            return false;
    }
    uint32_t pairs = 0;
    if (!readWord(*stream, pairs))
        return true;
    for (uint32_t i = 0; i < pairs; ++i) {
        Ref<String> key = String::create(stream);
        Ref<String> value = key ? String::create(stream) : Ref<String>();
        if (!value)
            return false;
        if (environment && !environment->set(key, value))
            return false;
    }
    return true;
}

}
