// The chip-layer contract's per-program layouts.
#include "drivers/scsi/osm/ChipInterface.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct ProgramCase {
    char const* name;
    ChipProgramLayout const* layout;
    uint32_t statusOffset;
    uint32_t tagTypeOffset;
};

ProgramCase const programs[] = {
    { "u320", &u320Layout, 42, 102 },
    { "u160", &u160Layout, 42, 102 },
    { "78xx", &chip78xxLayout, 44, 92 },
};

TEST(ChipInterfaceTest, IoBlockFieldsAreDisjointAndInsideTheBlock)
{
    for (ProgramCase const& c : programs) {
        SCOPED_TRACE(c.name);
        IoBlockLayout const& layout = c.layout->ioBlock;
        std::vector<uint8_t> bytes(layout.size + 8, 0xEE);
        IoBlockView view(reinterpret_cast<IoBlock*>(bytes.data()), layout);
        for (uint32_t f = 0; f < ioFieldCount; ++f) {
            IoField field = static_cast<IoField>(f);
            EXPECT_LE(layout.offset[f] + view.width(field), layout.size);
            view.set(field, 0x01020300u + f);
        }
        for (uint32_t f = 0; f < ioFieldCount; ++f) {
            IoField field = static_cast<IoField>(f);
            uint32_t mask = view.width(field) == 4 ? 0xFFFFFFFFu : 0xFFFFu;
            EXPECT_EQ(view.get(field), (0x01020300u + f) & mask) << "field " << f;
        }
        for (uint32_t i = layout.size; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0xEE) << "byte " << i << " past the block";

        // Little-endian at the program's offsets.
        view.set(IoField::Status, 0x24);
        EXPECT_EQ(bytes[c.statusOffset], 0x24);
        EXPECT_EQ(bytes[c.statusOffset + 1], 0);
        view.set(IoField::TagType, 0x03020100);
        EXPECT_EQ(bytes[c.tagTypeOffset + 3], 0x03);
        EXPECT_EQ(c.tagTypeOffset + 4, layout.size);
    }
}

TEST(ChipInterfaceTest, ShortTablesEndAtTheirLastEntry)
{
    for (ProgramCase const& c : programs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout->entryTableBytes, 4 * (c.layout->entryCount + 1));
        EXPECT_LE(c.layout->callbackBytes, sizeof(OsmCallbacks));
        EXPECT_LE(c.layout->profileChipAreaOffset + 4, c.layout->profileBytes);
    }
    // The short callback table has no room for the delay.
    EXPECT_EQ(chip78xxLayout.callbackBytes, offsetof(OsmCallbacks, DelayMicroseconds));
    EXPECT_FALSE(chip78xxLayout.pollsInterrupt);
}

} // namespace
