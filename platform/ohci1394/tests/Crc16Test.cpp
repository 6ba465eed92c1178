#include "platform/ohci1394/Ieee1394.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CrcCase {
    std::vector<uint32_t> quadlets;
    uint16_t crc;
};

// Made by crc16-vectors.py (Python's binascii.crc_hqx over the big-endian bytes).
CrcCase const crcCases[] = {
    // clang-format off
    {{}, 0x0000},
    {{0x00000000}, 0x0000},
    {{0xFFFFFFFF}, 0x99CF},
    {{0x31333934}, 0x0F72},
    {{0x31333934, 0xE0008000, 0x0001A300, 0x12345678}, 0xD632},
    {{0x030001A3, 0x8100000D, 0x0C0083C0, 0xD1000001}, 0xC5FF},
    {{0x1200609E, 0x13010483, 0x3800609E, 0x390104D8, 0x54004000, 0x3A000A08, 0x14400000, 0x17008034, 0x8100000C}, 0xA334},
    {{0x00000000, 0x00000000, 0x31333934, 0x20746F20, 0x69646500, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000}, 0x0A07},
    {{0x80000001, 0x00000080, 0xDEADBEEF, 0x0BADF00D, 0x13579BDF, 0x2468ACE0}, 0x05E2},
    // clang-format on
};

TEST(OhciCrc16, EqualsAnIndependentCrcCcittOverTheBigEndianBytes)
{
    for (CrcCase const& c : crcCases) {
        EXPECT_EQ(c.crc, Ieee1394::crc16(c.quadlets.data(), uint32_t(c.quadlets.size())))
            << "over " << c.quadlets.size() << " quadlets";
    }
}

TEST(OhciCrc16, RomEntriesComposeTheirKeys)
{
    using namespace Ieee1394;
    EXPECT_EQ(0x54004000u, romEntry(KeyTypeCsrOffset, KeyDependentInfo, 0x4000));
    EXPECT_EQ(0xD1000001u, romEntry(KeyTypeDirectory, KeyUnitDirectory, 1));
    EXPECT_EQ(0x8100000Du, romEntry(KeyTypeLeaf, KeyTextualDescriptor, 13));
    EXPECT_EQ(0x030001A3u, romEntry(KeyTypeImmediate, KeyModuleVendorId, 0x0001A3));
}

} // namespace
