#include "platform/diskproto/BlockDevChannel.h"

#include "runtime/ByteOrder.h"
#include "runtime/OutStrm.h"

namespace BlockDevChannel {

namespace {

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

}

Decoded decodeRequest(uint32_t code, uint8_t const* data, uint32_t size, Request& request)
{
    request = Request();
    request.code = code;
    if (code >= BlockDevRequest::codeCount)
        return Decoded::unknownCode;
    uint32_t const words = BlockDevRequest::argumentCount(code);
    if (words > 0 && (!data || size / ByteOrder::wordBytes < words))
        return Decoded::missingArguments;
    for (uint32_t i = 0; i < words; ++i)
        request.words[i] = ByteOrder::readLe32(data + i * ByteOrder::wordBytes);
    uint32_t const used = words * ByteOrder::wordBytes;
    if (code == BlockDevRequest::Write && size > used) {
        request.payload = data + used;
        request.payloadBytes = size - used;
    }
    return Decoded::ok;
}

uint32_t clampToMedium(uint32_t start, uint32_t count, uint32_t blocks)
{
    return smaller(count, blocks - smaller(start, blocks));
}

uint32_t clampToMemory(uint32_t count, uint32_t memoryBytes, uint32_t byteOffset, uint32_t blockSize)
{
    if (blockSize == 0 || byteOffset >= memoryBytes)
        return 0;
    return smaller(count, (memoryBytes - byteOffset) / blockSize);
}

uint32_t blocksPerMessage(uint32_t blockSize)
{
    if (blockSize == 0 || blockSize >= maximumTransferBytes)
        return 1;
    return maximumTransferBytes / blockSize;
}

void synthesizeIdentify(uint8_t (&record)[identifyBytes], uint32_t blockCount)
{
    constexpr uint32_t heads = 16;
    constexpr uint32_t sectorsPerTrack = 63;
    for (uint8_t& byte : record)
        byte = 0;
    uint32_t const cylinders = smaller(blockCount / (heads * sectorsPerTrack), 0xFFFF);
    ByteOrder::writeLe16(record + 2 * 1, uint16_t(cylinders));
    ByteOrder::writeLe16(record + 2 * 3, uint16_t(heads));
    ByteOrder::writeLe16(record + 2 * 6, uint16_t(sectorsPerTrack));
}

bool writeDescription(OutStrm& reply, Ref<String> const (&texts)[descriptionCount])
{
    for (Ref<String> const& given : texts) {
        Ref<String> text = given ? given : String::create(noDescription);
        if (!text)
            return false;
        uint32_t const length = text->length();
        uint8_t header[ByteOrder::wordBytes];
        ByteOrder::writeLe32(header, length);
        if (reply.write(header, ByteOrder::wordBytes) != ByteOrder::wordBytes)
            return false;
        // Copied out in pieces: a String hands out its bytes only by copy.
        char piece[256];
        for (uint32_t done = 0; done < length;) {
            uint32_t const n = text->copyTo(done, smaller(length - done, sizeof piece), piece);
            if (n == 0 || reply.write(piece, n) != n)
                return false;
            done += n;
        }
    }
    return true;
}

bool decodeDescription(uint8_t const* data, uint32_t size, Ref<String> (&texts)[descriptionCount])
{
    Ref<String> decoded[descriptionCount];
    uint32_t position = 0;
    for (Ref<String>& text : decoded) {
        if (!data || size - position < ByteOrder::wordBytes)
            return false;
        uint32_t const length = ByteOrder::readLe32(data + position);
        position += ByteOrder::wordBytes;
        if (length > size - position)
            return false;
        text = String::create(reinterpret_cast<char const*>(data), position, length);
        if (!text)
            return false;
        position += length;
    }
    for (uint32_t i = 0; i < descriptionCount; ++i)
        texts[i] = decoded[i];
    return true;
}

uint32_t acceptedResult(uint32_t result, uint32_t asked)
{
    return smaller(result, asked);
}

uint32_t acceptedReadResult(uint32_t result, uint32_t asked, uint32_t dataBytes, uint32_t blockSize)
{
    if (blockSize == 0)
        return 0;
    return smaller(acceptedResult(result, asked), dataBytes / blockSize);
}

Arguments encodeArguments(uint32_t code, uint32_t first, uint32_t second, uint32_t third)
{
    Arguments arguments;
    uint32_t const values[3] = { first, second, third };
    uint32_t const words = BlockDevRequest::argumentCount(code);
    for (uint32_t i = 0; i < words; ++i)
        ByteOrder::writeLe32(arguments.bytes + i * ByteOrder::wordBytes, values[i]);
    arguments.size = words * ByteOrder::wordBytes;
    return arguments;
}

}
