// Feeds arbitrary IDENTIFY blocks and transfer shapes to the ATA service's rules
// and checks what they answer: texts that stay inside their fields, capacities
// that are counted or refused, descriptor tables that cover the transfer exactly
// without crossing a 32 KiB boundary.
#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/AtaRules.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t tableEntries = 256;

// Aborts instead of using assert, so a broken rule stops the fuzzer even in builds with NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkIdentify(uint16_t const* words)
{
    AtaRules::IdentifyFacts const facts = AtaRules::parseIdentify(words);
    // An oversized disk and a non-ATA block both have to report zero sectors.
    require(!facts.tooLarge || facts.sectorCount == 0);
    require(facts.isAta || facts.sectorCount == 0);
    // The results are dropped: these calls only have to return without a crash, whatever the words
    // hold.
    AtaRules::identifiedType(words, false);
    AtaRules::identifiedType(words, true);
    AtaRules::variedWords(words);
    struct Field {
        uint32_t first, count;
    };
    for (Field const field : { Field { IdentifyWord::model, 20 }, Field { IdentifyWord::serial, 10 },
                               Field { IdentifyWord::firmware, 4 } }) {
        char text[2 * 20 + 1];
        // Non-zero filler, so the terminator has to come from identifyText itself.
        std::memset(text, 0x7F, sizeof text);
        if (AtaRules::identifyText(words, field.first, field.count, text))
            require(std::strlen(text) < 2 * field.count);
    }
    AtaRules::lbaToChs(facts.sectorCount, facts.heads, facts.sectorsPerTrack);
}

void checkTable(uint32_t address, uint32_t bytes)
{
    static uint32_t table[2 * tableEntries];
    uint32_t const entries = AtaRules::buildPrdTable(address, bytes, table, tableEntries);
    if (entries == 0)
        return;
    uint64_t total = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t const count = table[2 * i + 1] & Prd::countMask;
        uint32_t const start = table[2 * i];
        require(count > 0 && count <= Prd::pieceBytes);
        // The first and last byte must lie in the same 32 KiB block; 64-bit arithmetic keeps a
        // start near 4 GiB from wrapping.
        require(start / Prd::pieceBytes == (uint64_t(start) + count - 1) / Prd::pieceBytes);
        require(((table[2 * i + 1] & Prd::last) != 0) == (i + 1 == entries));
        total += count;
    }
    require(total == bytes);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Zeroed first, so an input shorter than the block leaves the remaining words zero.
    uint16_t words[IdentifyWord::count] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    checkIdentify(words);
    if (size >= sizeof words + 8) {
        uint32_t address, bytes;
        std::memcpy(&address, data + sizeof words, 4);
        std::memcpy(&bytes, data + sizeof words + 4, 4);
        // Reduced below 16 MiB, twice what 256 entries of 32 KiB can describe, so both accepted
        // and refused sizes come up.
        checkTable(address, bytes % (2 * tableEntries * Prd::pieceBytes));
    }
    return 0;
}
