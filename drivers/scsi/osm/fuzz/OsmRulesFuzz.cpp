// Feeds arbitrary INQUIRY and READ CAPACITY answers, with arbitrary delivered
// counts, to the SCSI module's checks: texts stay inside their fields and end
// in a zero, capacities are taken or refused whole.
#include "drivers/scsi/osm/OsmRules.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t maxBlockSize = 0x20000;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

template <size_t N> void requireText(char const (&text)[N])
{
    require(text[N - 1] == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t residual = 0;
    std::memcpy(&residual, data, 4);
    // The answer lies in a buffer of exactly its bytes: a read past what
    // arrived would leave it.
    std::vector<uint8_t> answer(data + 4, data + size);
    uint32_t const received = OsmRules::delivered(uint32_t(answer.size()), residual);
    require(received <= answer.size());

    OsmRules::InquiryTexts texts;
    std::memset(&texts, 0x7F, sizeof texts);
    if (OsmRules::parseInquiry(answer.data(), received, &texts)) {
        require(texts.deviceType < 0x20);
        requireText(texts.vendor);
        requireText(texts.product);
        requireText(texts.revision);
    }

    uint32_t blocks = 7, blockSize = 7;
    if (OsmRules::parseCapacity(answer.data(), received, maxBlockSize, &blocks, &blockSize)
        == OsmRules::Capacity::usable) {
        require(blockSize != 0 && blockSize <= maxBlockSize && blocks != 0);
        require(OsmRules::chunkBlocks(blockSize, maxBlockSize) != 0);
    } else {
        require(blocks == 0 && blockSize == OsmRules::defaultBlockSize);
    }
    return 0;
}
