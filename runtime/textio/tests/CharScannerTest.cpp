#include "runtime/textio/CharScanner.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

namespace {

class CharScannerTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }

    static Ref<CharScanner> over(std::string bytes)
    {
        return CharScanner::create(CharReader::create(BytesInStrm::create(std::move(bytes))));
    }
};

TEST_F(CharScannerTest, BooleansInAnyCase)
{
    auto scanner = over("TRUE False true yes");
    bool value = false;
    EXPECT_TRUE(scanner->readBool(&value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(scanner->readBool(&value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(scanner->readBool(&value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(scanner->readBool(&value));
    EXPECT_TRUE(value); // kept
    EXPECT_FALSE(scanner->readBool(&value));
}

TEST_F(CharScannerTest, NumbersWordByWord)
{
    auto scanner = over("  12\t-7 0x1F 1F ff 12x 99");
    uint32_t u = 0;
    int32_t i = 0;
    EXPECT_TRUE(scanner->readUInt(&u));
    EXPECT_EQ(u, 12u);
    EXPECT_TRUE(scanner->readInt(&i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(scanner->readUInt(&u));
    EXPECT_EQ(u, 31u);
    EXPECT_TRUE(scanner->readInt(&i, 16));
    EXPECT_EQ(i, 31);
    EXPECT_TRUE(scanner->readUInt(&u, 16));
    EXPECT_EQ(u, 255u);
    // The whole word must convert; the failing word is used up.
    EXPECT_FALSE(scanner->readUInt(&u));
    EXPECT_EQ(u, 255u);
    EXPECT_TRUE(scanner->readUInt(&u, 10));
    EXPECT_EQ(u, 99u);
    EXPECT_FALSE(scanner->readUInt(&u));
    EXPECT_FALSE(scanner->readInt(&i));
}

TEST_F(CharScannerTest, CharactersWordsAndLinesComeFromTheReader)
{
    auto scanner = over("a word\r\nrest of line\r\n");
    char c = 0;
    EXPECT_TRUE(scanner->readChar(&c));
    EXPECT_EQ(c, 'a');
    Ref<String> word = scanner->readWord();
    ASSERT_TRUE(word);
    EXPECT_TRUE(word->equals("word"));
    Ref<String> line = scanner->readLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->equals("\nrest of line"));
    EXPECT_FALSE(scanner->readLine());
}

}
