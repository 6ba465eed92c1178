#pragma once

// Helpers of the image store tests: bytes through the lending streams, and the
// pieces of a file on a FAT image file as mtools sees them.

#include "copyengine/fat/tests/support/FatFilesTestSupport.h"
#include "copyengine/image/InFilterBase.h"
#include "copyengine/image/OutFilterBase.h"

#include <cstring>
#include <string>
#include <vector>

namespace storetest {

// A file written in commits of `chunk` bytes with a piece limit, and the pieces
// it must leave.
struct SplitCase {
    char const* path;
    uint32_t limit;
    size_t length;
    size_t chunk;
    size_t expectedPieces;
};

// Commits the bytes in commits of at most `chunk` bytes; the bytes accepted.
inline size_t commitAll(OutFilterBase& out, std::string const& bytes, size_t chunk)
{
    size_t done = 0;
    while (done < bytes.size()) {
        Ref<MemBufferStream> buffer;
        out.getBuffer(&buffer);
        if (!buffer)
            return done;
        size_t const part = std::min({ chunk, bytes.size() - done, size_t(buffer->capacity) });
        std::memcpy(buffer->data, bytes.data() + done, part);
        uint32_t const taken = out.commit(uint32_t(part));
        done += taken;
        if (taken != part)
            return done;
    }
    return done;
}

// Everything the stream gives, through getData and consume of `chunk` bytes.
inline std::string readAll(InFilterBase& in, size_t chunk = 0xFFFFFFFF)
{
    std::string bytes;
    for (;;) {
        Ref<DataBuffer> data;
        in.getData(&data, InFilterBase::anyAmount);
        if (!data || data->length == 0) {
            in.consume(0);
            return bytes;
        }
        size_t const part = std::min<size_t>(chunk, data->length);
        bytes.append(reinterpret_cast<char const*>(data->data), part);
        in.consume(uint32_t(part));
    }
}

// The piece names of a file: the name, then "name.1", "name.2" ...
inline std::string pieceName(std::string const& name, uint32_t piece)
{
    if (piece == 0)
        return name;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", piece);
    return name + "." + digits;
}

}
