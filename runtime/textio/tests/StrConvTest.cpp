#include "runtime/textio/StrConv.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class StrConvTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

constexpr uint32_t prefixed = 1000; // marks a case that takes the radix from a prefix
constexpr uint32_t untouched = 0xA5A5A5A5u;

struct UnsignedCase {
    char const* text;
    uint32_t radix;
    bool ok;
    uint32_t value;
};

TEST_F(StrConvTest, UnsignedNumbers)
{
    UnsignedCase const cases[] = {
        { "0x1F", prefixed, true, 31 },
        { "0X1f", prefixed, true, 31 },
        { "0b101", prefixed, true, 5 },
        { "0B101", prefixed, true, 5 },
        { "0o17", prefixed, true, 15 },
        { "0O17", prefixed, true, 15 },
        { "4294967295", prefixed, true, 0xFFFFFFFFu },
        { "4294967296", prefixed, false, untouched },
        { "99999999999", prefixed, false, untouched },
        { "0xFFFFFFFF", prefixed, true, 0xFFFFFFFFu },
        { "0x100000000", prefixed, false, untouched },
        { "0x", prefixed, true, 0 },
        { "", prefixed, true, 0 },
        { "0", prefixed, true, 0 },
        { "017", prefixed, true, 17 },
        { "0b102", prefixed, false, untouched },
        { "12a", prefixed, false, untouched },
        { "-1", prefixed, false, untouched },
        { "+1", prefixed, false, untouched },
        { " 1", prefixed, false, untouched },
        { "ff", 16, true, 255 },
        { "FfFfFfFf", 16, true, 0xFFFFFFFFu },
        { "0x10", 16, false, untouched },
        { "11111111111111111111111111111111", 2, true, 0xFFFFFFFFu },
        { "100000000000000000000000000000000", 2, false, untouched },
        { "2", 2, false, untouched },
        { "777", 8, true, 511 },
        { "8", 8, false, untouched },
        { "1", 1, false, untouched },
        { "1", 17, false, untouched },
        { "", 16, true, 0 },
        { "", 0, false, untouched },
    };
    for (auto const& c : cases) {
        uint32_t value = untouched;
        bool ok = c.radix == prefixed ? StrConv::num(String::create(c.text), &value)
                                      : StrConv::num(String::create(c.text), &value, c.radix);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << "\" radix " << c.radix;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" radix " << c.radix;
    }
}

struct SignedCase {
    char const* text;
    uint32_t radix;
    bool ok;
    int32_t value;
};

TEST_F(StrConvTest, SignedNumbers)
{
    constexpr int32_t signedUntouched = int32_t(untouched);
    SignedCase const cases[] = {
        { "-2147483648", 10, true, INT32_MIN },
        { "-2147483649", 10, false, signedUntouched },
        { "2147483647", 10, true, INT32_MAX },
        { "2147483648", 10, false, signedUntouched },
        { "-", 10, true, 0 },
        { "", 10, true, 0 },
        { "-0", 10, true, 0 },
        { "--1", 10, false, signedUntouched },
        { "1-", 10, false, signedUntouched },
        { "-80000000", 16, true, INT32_MIN },
        { "80000000", 16, false, signedUntouched },
        { "7fffffff", 16, true, INT32_MAX },
        { "-10000000000000000000000000000000", 2, true, INT32_MIN },
        { "-10000000000000000000000000000001", 2, false, signedUntouched },
        { "-12", 3, true, -5 },
        { "5", 20, false, signedUntouched },
        { "0x10", prefixed, true, 16 },
        { "-0x10", prefixed, false, signedUntouched }, // a minus sign hides the prefix
        { "0x-10", prefixed, true, -16 },
        { "-42", prefixed, true, -42 },
        { "0b-", prefixed, true, 0 },
    };
    for (auto const& c : cases) {
        int32_t value = signedUntouched;
        bool ok = c.radix == prefixed ? StrConv::num(String::create(c.text), &value)
                                      : StrConv::num(String::create(c.text), &value, c.radix);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << "\" radix " << c.radix;
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" radix " << c.radix;
    }
}

TEST_F(StrConvTest, AnAbsentTextIsNoNumber)
{
    uint32_t value = untouched;
    int32_t signedValue = 7;
    EXPECT_FALSE(StrConv::num(Ref<String>(), &value));
    EXPECT_FALSE(StrConv::num(Ref<String>(), &value, 10));
    EXPECT_FALSE(StrConv::num(Ref<String>(), &signedValue));
    EXPECT_FALSE(StrConv::num(Ref<String>(), &signedValue, 10));
    EXPECT_EQ(value, untouched);
    EXPECT_EQ(signedValue, 7);
}

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; i < string->length(); ++i)
        result += string->at(i);
    return result;
}

TEST_F(StrConvTest, NumbersAsText)
{
    EXPECT_EQ(text(StrConv::str(0)), "0");
    EXPECT_EQ(text(StrConv::str(1234567)), "1234567");
    EXPECT_EQ(text(StrConv::str(0xFFFFFFFFu)), "4294967295");
    EXPECT_EQ(text(StrConv::str(10, 16)), "A");
    EXPECT_EQ(text(StrConv::str(0xDEADBEEFu, 16)), "DEADBEEF");
    EXPECT_EQ(text(StrConv::str(5, 2)), "101");
    EXPECT_EQ(text(StrConv::str(0xFFFFFFFFu, 2)), std::string(32, '1'));
    EXPECT_EQ(text(StrConv::str(35, 3)), "1022");
    EXPECT_FALSE(StrConv::str(5, 1));
    EXPECT_FALSE(StrConv::str(5, 17));
}

TEST_F(StrConvTest, TextAndNumberRoundTrip)
{
    uint32_t const values[] = { 0, 1, 9, 10, 15, 16, 255, 256, 65535, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF };
    for (uint32_t radix = 2; radix <= 16; ++radix) {
        for (uint32_t value : values) {
            uint32_t back = ~value;
            ASSERT_TRUE(StrConv::num(StrConv::str(value, radix), &back, radix)) << value << " radix " << radix;
            EXPECT_EQ(back, value) << "radix " << radix;
        }
    }
}

}
