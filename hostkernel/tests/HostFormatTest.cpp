/*
 * Checks the host's formatted output by comparing finished text. Two local helpers run
 * hostPrintBuffer over a stack buffer and hand back a string, a table drives the conversions, and
 * the later tests go below that layer: one gives hostNumber a sink that appends to a string,
 * another points the console sink at a captured string. The console sink is shared state, so the
 * test that replaces it puts the earlier one back.
 */
#include "hostkernel/machine/HostFormat.h"

#include <gtest/gtest.h>
#include <string>

using namespace HostKernel;

namespace {

// The maximum passed on is one less than the buffer, because it counts characters without the
// closing zero.
std::string format(char const* text, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    char buffer[256];
    hostPrintBuffer(buffer, 255, text, a, b, c);
    return buffer;
}

std::string text(char const* format, char const* value)
{
    char buffer[64];
    hostPrintBuffer(buffer, 63, format, value);
    return buffer;
}

}

TEST(HostFormat, Conversions)
{
    // a and b stand in the order the format takes them: "%mw" reads width 5, then value 42, and
    // gives 00042. A size digit cuts the value first, so "%2" turns 0x18000 into 0x8000, which is
    // 32768.
    struct Case {
        char const* format;
        uint32_t a, b;
        char const* expected;
    } const cases[] = {
        { "%w", 0xFFFFFFFF, 0, "4294967295" },
        { "%sw", 0xFFFFFFFF, 0, "-1" },
        { "%hw", 0xFFFFFFFF, 0, "FFFFFFFF" },
        { "%mw", 5, 42, "00042" },
        { "%m w", 5, 42, "   42" },
        { "%gw", 3, 1234567, "1.234.567" },
        { "%g,w", 3, 1234567, "1,234,567" },
        { "%s1", 0xFF, 0, "-1" },
        { "%1", 0xFF, 0, "255" },
        { "%s2", 0x8000, 0, "-32768" },
        { "%2", 0x18000, 0, "32768" },
        { "%smw", 5, static_cast<uint32_t>(-42), "-0042" },
        { "%sm w", 5, static_cast<uint32_t>(-42), "  -42" },
        { "%p", 0x1234, 0, "00001234" },
        { "%p", 0, 0, "    null" },
        { "%bw", 5, 0, "101" },
        { "%ow", 8, 0, "10" },
        { "%c", 0x141, 0, "A" },
        { "%B%B", 0, 7, "falsetrue" },
        { "%5w", 42, 0, "42" },
        { "%mx*w", 4, '*', "**42" },
        { "0x%uhw", 0xABC, 0, "0xABC" },
        { "100%%", 0, 0, "100" },
        { "100%%w", 7, 0, "1007" },
        { "a%zqw!", 3, 0, "a3!" },
    };
    for (auto const& test : cases) {
        char buffer[128];
        // Arguments the format uses in order; "%mx*w" reads width, pad, then value.
        if (std::string(test.format) == "%mx*w")
            hostPrintBuffer(buffer, 127, test.format, test.a, test.b, 42u);
        else
            hostPrintBuffer(buffer, 127, test.format, test.a, test.b);
        EXPECT_EQ(std::string(buffer), test.expected) << test.format;
    }
}

TEST(HostFormat, TextsWithWidthAndNull)
{
    EXPECT_EQ(text("[%t]", "abc"), "[abc]");
    EXPECT_EQ(text("[%t]", nullptr), "[null]");
    // The width 6 is read before the text, and the padding goes to the right. The cast needs
    // pointers of 32 bits.
    EXPECT_EQ(format("[% t]", 6, reinterpret_cast<uint32_t>("ab")), "[ab    ]");
}

TEST(HostFormat, NumberConversionEdges)
{
    std::string out;
    auto sink = [](char c, void* user) { static_cast<std::string*>(user)->push_back(c); };
    // Bases 1 and 17 are out of range and must write nothing at all.
    hostNumber(sink, &out, 42, 1, 0, '0', 1, 0, '.');
    hostNumber(sink, &out, 42, 17, 0, '0', 1, 0, '.');
    EXPECT_EQ(out, "");
    hostNumber(sink, &out, 42, 10, hostNumberSigned | hostNumberPlus, ' ', 5, 0, '.');
    EXPECT_EQ(out, "  +42");
    out.clear();
    // The smallest signed value has no positive counterpart in 32 bits, so its magnitude must be
    // taken as unsigned.
    hostNumber(sink, &out, 0x80000000u, 10, hostNumberSigned, '0', 1, 3, ',');
    EXPECT_EQ(out, "-2,147,483,648");
}

TEST(HostFormat, BufferSinkStopsAtMaximum)
{
    char buffer[8] = "xxxxxxx";
    uint32_t length = hostPrintBuffer(buffer, 4, "%w", 123456u);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(buffer, "1234");
}

TEST(HostFormat, ConsoleSinkReceivesHelpersAndDropsWithoutSink)
{
    // Static, so that the sink lambda can reach it without a capture.
    static std::string captured;
    captured.clear();
    HostSink kept = hostConsoleSink();
    hostSetConsoleSink(nullptr);
    hostPrint("lost");
    hostSetConsoleSink([](char c, void*) { captured.push_back(c); });
    hostPrintUnsignedHex(255);
    hostPrint(" ");
    hostPrintSigned(static_cast<uint32_t>(-3));
    hostPrint(" ");
    hostPrintString("s");
    hostSetConsoleSink(kept);
    EXPECT_EQ(captured, "0xFF -3 s");
}
