#include "drivers/scsi/u320/U320Sequencer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The build's placeholder programs: the exact size of each mode, a header
// that names family and mode and warns they are not for hardware, then zeros.
TEST(U320Programs, PlaceholdersOfEachMode)
{
    struct Case {
        const char* file;
        uint32_t bytes;
        const char* header;
    };
    const Case cases[] = {
        { "u320-mode0.seq", U320::ProgramBytesEarly, "U320 sequencer program, mode 0, not for hardware\n" },
        { "u320-mode2.seq", U320::ProgramBytesLate, "U320 sequencer program, mode 2, not for hardware\n" },
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(U320_PROGRAM_DIR) + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), c.bytes) << c.file;
        const std::string header(c.header);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
        for (size_t i = header.size(); i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], 0) << c.file << " byte " << i;
    }
}

}
