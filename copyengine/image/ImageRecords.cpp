#include "copyengine/image/ImageRecords.h"

#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"

namespace ImageRecords {

uint32_t writeFully(OutStrm& out, void const* data, uint32_t size)
{
    auto bytes = static_cast<uint8_t const*>(data);
    uint32_t done = 0;
    // Never a write of 0 bytes: on a filter stream that ends the data.
    while (done < size) {
        uint32_t taken = out.write(bytes + done, size - done);
        if (taken == 0 || taken > size - done)
            break;
        done += taken;
    }
    return done;
}

uint32_t readFully(InStrm& in, void* data, uint32_t size)
{
    auto bytes = static_cast<uint8_t*>(data);
    uint32_t done = 0;
    while (done < size) {
        uint32_t got = in.read(bytes + done, size - done);
        if (got == 0 || got > size - done)
            break;
        done += got;
    }
    return done;
}

bool writeRecord(uint32_t tag, void const* data, uint32_t size, OutStrm& out)
{
    uint8_t word[4];
    ByteOrder::writeLe32(word, tag);
    if (writeFully(out, word, 4) < 4)
        return false;
    ByteOrder::writeLe32(word, size);
    if (writeFully(out, word, 4) < 4)
        return false;
    if (size > 0 && writeFully(out, data, size) < size)
        return false;
    return true;
}

bool writeStringRecord(uint32_t tag, Ref<String> const& text, OutStrm& out)
{
    uint32_t length = text ? text->length() : 0;
    if (length == 0)
        return writeRecord(tag, nullptr, 0, out);
    auto characters = static_cast<char*>(Heap::alloc(length));
    if (!characters)
        return false;
    text->copyTo(0, length, characters);
    bool written = writeRecord(tag, characters, length, out);
    Heap::free(characters);
    return written;
}

bool writeU32Record(uint32_t tag, uint32_t value, OutStrm& out)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, value);
    return writeRecord(tag, bytes, 4, out);
}

bool writeU64Record(uint32_t tag, uint64_t value, OutStrm& out)
{
    uint8_t bytes[8];
    ByteOrder::writeLe64(bytes, value);
    return writeRecord(tag, bytes, 8, out);
}

TagRead readTagAndSize(InStrm& in, uint32_t* tag, uint32_t* size)
{
    uint8_t word[4];
    uint32_t got = readFully(in, word, 4);
    if (got == 0)
        return TagRead::end;
    if (got < 4)
        return TagRead::cutTag;
    *tag = ByteOrder::readLe32(word);
    if (readFully(in, word, 4) < 4)
        return TagRead::cutSize;
    *size = ByteOrder::readLe32(word);
    return TagRead::record;
}

bool readString(InStrm& in, uint32_t size, Ref<String>* text)
{
    if (size >= maxStringBytes)
        return false;
    if (size == 0) {
        *text = String::create();
        return !text->isEmpty();
    }
    auto characters = static_cast<char*>(Heap::alloc(size));
    if (!characters)
        return false;
    bool complete = readFully(in, characters, size) == size;
    if (complete)
        *text = String::create(characters, 0, size);
    Heap::free(characters);
    return complete && !text->isEmpty();
}

bool readU32(InStrm& in, uint32_t* value)
{
    uint8_t bytes[4];
    if (readFully(in, bytes, 4) < 4)
        return false;
    *value = ByteOrder::readLe32(bytes);
    return true;
}

bool readU64(InStrm& in, uint64_t* value)
{
    uint8_t bytes[8];
    if (readFully(in, bytes, 8) < 8)
        return false;
    *value = ByteOrder::readLe64(bytes);
    return true;
}

bool skip(InStrm& in, uint32_t size)
{
    uint8_t scratch[skipStep];
    while (size > 0) {
        uint32_t step = size < skipStep ? size : skipStep;
        uint32_t got = in.read(scratch, step);
        if (got == 0 || got > step)
            return false;
        size -= got;
    }
    return true;
}

}
