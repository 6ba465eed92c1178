/*
 * Unpacks a fixed-size request record: the whole record goes into a local buffer, then each field
 * is taken from its byte offset.
 */
#include "gfxserver/server/DisplayProtocol.h"

#include "gfxserver/server/RequestStream.h"
#include "runtime/ByteOrder.h"

namespace DisplayProtocol {

bool GfxRequestRecord::read(InStrm& in)
{
    uint8_t raw[bytes];
    // Fields are assigned only after a full read, so a short stream leaves them as they were.
    if (!RequestStream::readBytes(in, raw, bytes))
        return false;
    x = int32_t(ByteOrder::readLe32(raw + 4));
    y = int32_t(ByteOrder::readLe32(raw + 8));
    right = int32_t(ByteOrder::readLe32(raw + 12));
    bottom = int32_t(ByteOrder::readLe32(raw + 16));
    colour = ByteOrder::readLe32(raw + 20);
    handle = ByteOrder::readLe32(raw + 24);
    width = ByteOrder::readLe32(raw + 32);
    height = ByteOrder::readLe32(raw + 36);
    count = ByteOrder::readLe32(raw + 64);
    word1 = ByteOrder::readLe32(raw + 68);
    word2 = ByteOrder::readLe32(raw + 72);
    return true;
}

}
