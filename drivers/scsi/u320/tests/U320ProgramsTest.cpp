#include "drivers/scsi/u320/U320Modes.h"
#include "platform/u320/U320Chip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The build's placeholder programs: the exact size of each mode, a header
// that names family and mode and warns they are not for hardware, then zeros;
// the layer hands these bytes to the chip.
TEST(U320Programs, PlaceholdersOfEachMode)
{
    struct Case {
        char const* file;
        uint32_t bytes;
        std::string header;
        uint8_t const* embedded;
    };
    Case const cases[] = {
        { "u320-mode0.seq", U320::programBytesEarly,
          std::string(U320::placeholderHeaderStart) + "0" + U320::placeholderHeaderEnd, U320::programImageEarly },
        { "u320-mode2.seq", U320::programBytesLate,
          std::string(U320::placeholderHeaderStart) + "2" + U320::placeholderHeaderEnd, U320::programImageLate },
    };
    for (Case const& c : cases) {
        std::ifstream in(std::string(U320_PROGRAM_DIR) + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        std::vector<char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), c.bytes) << c.file;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.header.size()), c.header);
        for (size_t i = c.header.size(); i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], 0) << c.file << " byte " << i;
        EXPECT_EQ(memcmp(bytes.data(), c.embedded, c.bytes), 0) << "the layer's constant data is the build's file";
    }
}

}
