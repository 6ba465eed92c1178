#pragma once

#include <cstdint>

// The request codes of the disk request protocol. A request's code word names it;
// its data holds the argument words (u32, little-endian) in the order given, and a
// Write carries the block data after its arguments. The reply's code word is the
// request's result.
namespace BlockDevRequest {

enum : uint32_t {
    GetBlockCount = 0, // -> blocks
    GetBlockSize = 1, // -> bytes per block
    Read = 2, // start, count -> blocks read; the data follows in the reply
    Write = 3, // start, count, data -> blocks written
    GetDescription = 4, // -> 0; eight Strings follow in the reply
    AttachShared = 5, // memory handle (0 detaches) -> 1 when memory is attached
    ReadShared = 6, // start, count, byte offset -> blocks read into the memory
    WriteShared = 7, // start, count, byte offset -> blocks written from the memory
    GetOptions = 8, // -> options in force
    SetOptions = 9, // wanted options -> options in force afterwards
    GetOptionMask = 10, // -> the options a client may change
    GetCacheSize = 11, // -> the drive's cache in bytes, 0 when unknown
};

constexpr uint32_t codeCount = 12;

// Argument words that a request of this code carries (0 for an unknown code).
constexpr uint32_t argumentCount(uint32_t code)
{
    switch (code) {
    case Read:
    case Write:
        return 2;
    case ReadShared:
    case WriteShared:
        return 3;
    case AttachShared:
    case SetOptions:
        return 1;
    default:
        return 0;
    }
}

}
