#include "platform/gfxproto/RequestStream.h"

#include "runtime/ByteOrder.h"

namespace RequestStream {

bool readBytes(InStrm& in, void* destination, uint32_t count)
{
    auto* bytes = static_cast<uint8_t*>(destination);
    while (count > 0) {
        uint32_t const got = in.read(bytes, count);
        if (got == 0 || got > count)
            return false;
        bytes += got;
        count -= got;
    }
    return true;
}

bool readWord(InStrm& in, uint32_t* word)
{
    uint8_t bytes[4];
    if (!readBytes(in, bytes, 4))
        return false;
    *word = ByteOrder::readLe32(bytes);
    return true;
}

bool readByte(InStrm& in, uint8_t* byte)
{
    return readBytes(in, byte, 1);
}

bool writeBytes(OutStrm& out, void const* source, uint32_t count)
{
    auto const* bytes = static_cast<uint8_t const*>(source);
    while (count > 0) {
        uint32_t const put = out.write(bytes, count);
        if (put == 0 || put > count)
            return false;
        bytes += put;
        count -= put;
    }
    return true;
}

bool writeWord(OutStrm& out, uint32_t word)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, word);
    return writeBytes(out, bytes, 4);
}

}
