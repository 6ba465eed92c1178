/*
 * Checks the text and returned length of debuggerLine(), which formats a debugger command with the
 * load offset as a signed hexadecimal number, and checks that an overlong name is cut to fit the
 * buffer.
 */
#include "loader/pe/DebuggerLine.h"

#include <gtest/gtest.h>
#include <string>

TEST(DebuggerLine, offsetIsTheSignedDistanceFromThePreferredBase)
{
    struct Case {
        uint32_t loadAddress;
        uint32_t imageBase;
        char const* expected;
    };
    // 0xf7a01000 - 0x66c00000 is 0x90e01000, which does not fit a signed 32-bit integer; the last
    // two cases are the extreme distances.
    Case const cases[] = {
        { 0x10000000, 0x10000000, "add-symbol-file a.dll -o 0x0" },
        { 0xf7a01000, 0x66c00000, "add-symbol-file a.dll -o 0x90e01000" },
        { 0x00400000, 0x66c00000, "add-symbol-file a.dll -o -0x66800000" },
        { 0x00000000, 0xffffffff, "add-symbol-file a.dll -o -0xffffffff" },
        { 0xffffffff, 0x00000000, "add-symbol-file a.dll -o 0xffffffff" },
    };
    for (Case const& one : cases) {
        char line[debuggerLineCapacity];
        uint32_t length = debuggerLine(line, "a.dll", one.loadAddress, one.imageBase);
        EXPECT_EQ(std::string(line), one.expected);
        EXPECT_EQ(length, std::string(one.expected).size());
    }
}

TEST(DebuggerLine, aLongNameIsCutAndTheLineStaysInItsBuffer)
{
    std::string name(200, 'n');
    // The eight spare bytes hold '#', so a write just past the capacity shows.
    char line[debuggerLineCapacity + 8];
    std::fill(line, line + sizeof line, '#');
    uint32_t length = debuggerLine(line, name.c_str(), 0, 0xffffffff);
    EXPECT_EQ(std::string(line), "add-symbol-file " + std::string(debuggerLineNameMaximum, 'n') + " -o -0xffffffff");
    EXPECT_EQ(length + 1, debuggerLineCapacity);
    EXPECT_EQ(line[debuggerLineCapacity], '#');
}
