/*
 * Writes and checks group headers in a caller's array of at least 22 bytes. The writer calls
 * encode; a reader calls isValid before it relies on firstBlock.
 */
#include "copyengine/image/BlockGroupHeader.h"

#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

namespace {
char const tag[] = "BLOCKS0.0.01";
}

void BlockGroupHeader::encode(uint64_t firstBlock, uint8_t* bytes)
{
    Mem::copy(tag, bytes, tagSize);
    ByteOrder::writeLe64(bytes + tagSize, firstBlock);
    // Comes last, since the sum covers the tag and number just written.
    ByteOrder::writeLe16(bytes + 20, checksum(bytes));
}

// A sum of 0x1FFFF folds to 0x20000 and yields 0xFFFF; a second fold would change stored
// checksums.
uint16_t BlockGroupHeader::checksum(uint8_t const* bytes)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 20; i += 2)
        sum += ByteOrder::readLe16(bytes + i);
    // One fold of the carries, not repeated.
    return uint16_t(~(sum + (sum >> 16)));
}

bool BlockGroupHeader::isValid(uint8_t const* bytes)
{
    return Mem::equal(bytes, tag, tagSize) && ByteOrder::readLe16(bytes + 20) == checksum(bytes);
}

uint64_t BlockGroupHeader::firstBlock(uint8_t const* bytes)
{
    return ByteOrder::readLe64(bytes + tagSize);
}
