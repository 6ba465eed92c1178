#include "platform/osgeometry/GeometryStream.h"

#include "runtime/ByteOrder.h"

namespace GeometryStream {

bool readWords(InStrm& in, uint32_t* words, uint32_t count)
{
    uint8_t bytes[64];
    while (count) {
        uint32_t const chunk = count < 16 ? count : 16;
        uint32_t const wanted = chunk * 4;
        uint32_t got = 0;
        while (got < wanted) {
            uint32_t const n = in.read(bytes + got, wanted - got);
            if (n == 0)
                return false;
            got += n;
        }
        for (uint32_t i = 0; i < chunk; ++i)
            words[i] = ByteOrder::readLe32(bytes + i * 4);
        words += chunk;
        count -= chunk;
    }
    return true;
}

bool writeWords(OutStrm& out, uint32_t const* words, uint32_t count)
{
    uint8_t bytes[64];
    while (count) {
        uint32_t const chunk = count < 16 ? count : 16;
        for (uint32_t i = 0; i < chunk; ++i)
            ByteOrder::writeLe32(bytes + i * 4, words[i]);
        if (out.write(bytes, chunk * 4) != chunk * 4)
            return false;
        words += chunk;
        count -= chunk;
    }
    return true;
}

}
