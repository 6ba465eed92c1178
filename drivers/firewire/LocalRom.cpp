/*
 * Lays out the host's configuration ROM in a fixed array of 42 quadlets, with its blocks at
 * constant offsets. Within each block build writes the contents first and the header last, because
 * the header carries a CRC over the contents. The caller supplies the bus options and GUID; the
 * rest is constant.
 */
#include "drivers/firewire/LocalRom.h"

#include "platform/ohci1394/Ieee1394.h"

using namespace Ieee1394;

namespace LocalRom {

namespace {

constexpr uint32_t busInfoLength = 4;
constexpr uint32_t rootDirectory = 5;
constexpr uint32_t unitDirectory = 10;
constexpr uint32_t firstLeaf = 20;
constexpr uint32_t secondLeaf = 31;
// Excludes the header: the leaves take 20 to 30 and 31 to 41, which fills the 42 quadlets exactly.
constexpr uint32_t leafLength = 10;
constexpr uint32_t vendorId = 0x0001A3;
constexpr uint32_t nodeCapabilities = 0x0083C0;
constexpr uint32_t unitSpecId = 0x00609E;
constexpr uint32_t unitSwVersion = 0x010483;
constexpr uint32_t commandSet = 0x0104D8;
constexpr uint32_t managementAgent = 0x004000;
constexpr uint32_t unitCharacteristics = 0x000A08;
constexpr uint32_t logicalUnit = 0x400000;
constexpr uint32_t modelId = 0x008034;

// "1394 to ide" and "1394 enclosure", four characters a quadlet, zero-padded.
constexpr uint32_t firstText[] = { 0x31333934, 0x20746F20, 0x69646500 };
constexpr uint32_t secondText[] = { 0x31333934, 0x20656E63, 0x6C6F7375, 0x72650000 };

// A block's header: its length in quadlets and the CRC of those quadlets.
void seal(uint32_t* rom, uint32_t at, uint32_t length)
{
    // Call it after the block's last change, or the CRC no longer matches.
    rom[at] = (length << BlockLengthShift) | crc16(rom + at + 1, length);
}

template <uint32_t n> void leaf(uint32_t* rom, uint32_t at, uint32_t const (&text)[n])
{
    // Two quadlets of descriptor type and language (minimal ASCII), then the text.
    for (uint32_t i = 1; i <= leafLength; ++i)
        rom[at + i] = 0;
    // Text starts after the header and two descriptor quadlets, which leaves room for eight; the
    // rest stays zero and counts in the CRC.
    for (uint32_t i = 0; i < n; ++i)
        rom[at + 3 + i] = text[i];
    seal(rom, at, leafLength);
}

}

void build(uint32_t busOptions, uint32_t guidHi, uint32_t guidLo, uint32_t (&rom)[quadlets])
{
    rom[1] = BusName1394;
    rom[2] = busOptions | BusOptionCmc;
    rom[3] = guidHi;
    rom[4] = guidLo;
    rom[0] = (busInfoLength << RomInfoLengthShift) | (busInfoLength << RomCrcLengthShift) | crc16(rom + 1, 4);

    // Entries that point at a leaf or directory count quadlets from themselves.
    rom[6] = romEntry(KeyTypeImmediate, KeyModuleVendorId, vendorId);
    // The entry sits at 7 and the leaf at 20, so it holds 13.
    rom[7] = romEntry(KeyTypeLeaf, KeyTextualDescriptor, firstLeaf - 7);
    rom[8] = romEntry(KeyTypeImmediate, KeyNodeCapabilities, nodeCapabilities);
    rom[9] = romEntry(KeyTypeDirectory, KeyUnitDirectory, unitDirectory - 9);
    seal(rom, rootDirectory, 4);

    rom[11] = romEntry(KeyTypeImmediate, KeyUnitSpecId, unitSpecId);
    rom[12] = romEntry(KeyTypeImmediate, KeyUnitSwVersion, unitSwVersion);
    rom[13] = romEntry(KeyTypeImmediate, KeyCommandSetSpecId, unitSpecId);
    rom[14] = romEntry(KeyTypeImmediate, KeyCommandSet, commandSet);
    // KeyDependentInfo appears twice in this directory; the entry type tells the management
    // agent's CSR offset from the logical unit's immediate value.
    rom[15] = romEntry(KeyTypeCsrOffset, KeyDependentInfo, managementAgent);
    rom[16] = romEntry(KeyTypeImmediate, KeyUnitCharacteristics, unitCharacteristics);
    rom[17] = romEntry(KeyTypeImmediate, KeyDependentInfo, logicalUnit);
    rom[18] = romEntry(KeyTypeImmediate, KeyModelId, modelId);
    rom[19] = romEntry(KeyTypeLeaf, KeyTextualDescriptor, secondLeaf - 19);
    // Nine entries, 11 to 19; adding one means moving both leaves.
    seal(rom, unitDirectory, 9);

    leaf(rom, firstLeaf, firstText);
    leaf(rom, secondLeaf, secondText);
}

}
