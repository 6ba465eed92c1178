#pragma once

#include "platform/diskproto/BlockDevRequest.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class OutStrm;

// The disk request protocol that every disk server speaks on a disk's channel and
// that the block-device client uses: decoding of requests and replies, the clamps
// every transfer goes through, the option rule and the identify record. Servers and
// the client build on this and on nothing else of each other.
namespace BlockDevChannel {

// Reading this block answers the identify record (512 bytes whatever the block size).
constexpr uint32_t identifyStart = 0xFFFFFFFF;
constexpr uint32_t identifyBytes = 512;
constexpr uint32_t descriptionCount = 8;
// The text a server gives for a description it has nothing for.
constexpr char const* noDescription = "N/A";
// The most data one Read or Write message carries (servers and client both cap at it).
constexpr uint32_t maximumTransferBytes = 0x100000;

// One request as the server reads it. words holds the arguments in the order of
// the code (start, count, byte offset; or the handle; or the wanted options); a
// Write's data follows as payload, inside the message.
struct Request {
    uint32_t code = 0;
    uint32_t words[3] = {};
    uint8_t const* payload = nullptr;
    uint32_t payloadBytes = 0;

    uint32_t start() const { return words[0]; }
    uint32_t count() const { return words[1]; }
    uint32_t byteOffset() const { return words[2]; }
};

enum class Decoded {
    ok,
    unknownCode, // answered with code word 0 and no data
    missingArguments, // fewer argument words than the code needs; answered like an unknown code
};

// Reads the argument words of a request's data. Never reads outside [data, data + size).
Decoded decodeRequest(uint32_t code, uint8_t const* data, uint32_t size, Request& request);

// Transfers never pass the medium: count = min(count, blocks - min(start, blocks)).
uint32_t clampToMedium(uint32_t start, uint32_t count, uint32_t blocks);
// Shared transfers stay inside the attached memory from the byte offset on; an
// offset at or beyond its end, or a block size of 0, allows nothing.
uint32_t clampToMemory(uint32_t count, uint32_t memoryBytes, uint32_t byteOffset, uint32_t blockSize);
// Blocks of blockSize that fit into one Read or Write message (at least 1).
uint32_t blocksPerMessage(uint32_t blockSize);
// Options after a SetOptions: only the bits of the mask change.
constexpr uint32_t applyOptions(uint32_t current, uint32_t wanted, uint32_t mask)
{
    return (wanted & mask) | (current & ~mask);
}

// The identify record of a drive without one of its own: all zero except a
// logical geometry of 16 heads and 63 sectors per track over the block count
// (word 1 cylinders, at most 65535; word 3 heads; word 6 sectors per track).
void synthesizeIdentify(uint8_t (&record)[identifyBytes], uint32_t blockCount);

// Writes the eight description texts in the String wire form; an empty one goes
// out as "N/A". False when the stream took less than all of it.
bool writeDescription(OutStrm& reply, Ref<String> const (&texts)[descriptionCount]);
// Reads a description reply: exactly eight Strings whose lengths fit into the data.
// False for truncated data or a length that runs past it (texts then unchanged).
bool decodeDescription(uint8_t const* data, uint32_t size, Ref<String> (&texts)[descriptionCount]);

// What a client may believe of a transfer reply: the reported result, at most the
// blocks asked for and, for a Read, at most the whole blocks whose data came along.
uint32_t acceptedReadResult(uint32_t result, uint32_t asked, uint32_t dataBytes, uint32_t blockSize);
uint32_t acceptedResult(uint32_t result, uint32_t asked);

// The request message's data: up to three argument words.
struct Arguments {
    uint8_t bytes[12] = {};
    uint32_t size = 0;
};
Arguments encodeArguments(uint32_t code, uint32_t first = 0, uint32_t second = 0, uint32_t third = 0);

}
