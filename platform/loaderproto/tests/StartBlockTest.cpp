// The start block as the loader service and osexec.dll write it and the
// start-up stub reads it, with the optional pairs and short or false blocks.
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/StartBlockStream.h"
#include "platform/loaderproto/StartEnvironment.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void putWord(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

void putText(Bytes& bytes, std::string const& text)
{
    putWord(bytes, uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

std::string text(Ref<String> const& value)
{
    std::string copy(value ? value->length() : 0, '\0');
    if (value)
        value->copyTo(0, value->length(), copy.data());
    return copy;
}

struct Read {
    bool complete;
    std::vector<std::string> strings;
    Ref<StartEnvironment> environment;
};

Read readBlock(Bytes const& block)
{
    Ref<TList<Ref<String>>> strings = TList<Ref<String>>::create();
    Read result { false, {}, StartEnvironment::create() };
    result.complete = StartBlock::read(StartBlockStream::create(block.data(), uint32_t(block.size())), *strings,
                                       result.environment.get());
    for (uint32_t i = 0; i < strings->count(); ++i)
        result.strings.push_back(text(strings->get(i)));
    return result;
}

class StartBlockTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

}

TEST_F(StartBlockTest, encodesCountNameAndArgumentsWithoutPairs)
{
    Ref<String> arguments[] = { String::create("a"), String::create(""), String::create("ccc") };
    Ref<String> program = String::create("prog.exe");
    uint32_t size = StartBlock::encodedSize(program, arguments, 3);
    Bytes expected;
    putWord(expected, 4);
    putText(expected, "prog.exe");
    putText(expected, "a");
    putText(expected, "");
    putText(expected, "ccc");
    ASSERT_EQ(size, expected.size());
    Bytes block(size);
    ASSERT_TRUE(StartBlock::encode(block.data(), size, program, arguments, 3));
    EXPECT_EQ(block, expected);
    EXPECT_FALSE(StartBlock::encode(block.data(), size - 1, program, arguments, 3));
    EXPECT_EQ(StartBlock::encodedSize(Ref<String>(), nullptr, 0), 0u);

    Read back = readBlock(block);
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.strings, (std::vector<std::string> { "prog.exe", "a", "", "ccc" }));
    EXPECT_EQ(back.environment->count(), 0u);
}

TEST_F(StartBlockTest, readsThePairsIntoTheEnvironmentLaterValuesWinning)
{
    Bytes block;
    putWord(block, 1);
    putText(block, "prog.exe");
    putWord(block, 3);
    for (char const* word : { "HOME", "/a", "LANG", "de", "HOME", "/b" })
        putText(block, word);
    Read back = readBlock(block);
    EXPECT_TRUE(back.complete);
    ASSERT_EQ(back.environment->count(), 2u);
    EXPECT_EQ(text(back.environment->keyAt(0)), "HOME");
    EXPECT_EQ(text(back.environment->get(String::create("HOME"))), "/b");
    EXPECT_EQ(text(back.environment->valueAt(1)), "de");
    EXPECT_FALSE(back.environment->get(String::create("home")));
}

TEST_F(StartBlockTest, shortOrFalseBlocksReadWhatIsThereAndFail)
{
    struct Case {
        char const* what;
        Bytes block;
        std::vector<std::string> strings;
    };
    Bytes threeClaimed;
    putWord(threeClaimed, 3);
    putText(threeClaimed, "prog.exe");
    putText(threeClaimed, "one");
    Bytes hugeCount;
    putWord(hugeCount, 0xFFFFFFFFu);
    putText(hugeCount, "prog.exe");
    Bytes longString;
    putWord(longString, 1);
    putWord(longString, 0x7FFFFFFF);
    longString.push_back('x');
    Bytes pairCut;
    putWord(pairCut, 1);
    putText(pairCut, "p");
    putWord(pairCut, 1);
    putText(pairCut, "KEY");
    Case const cases[] = {
        { "empty", {}, {} },
        { "fewer strings than counted", threeClaimed, { "prog.exe", "one" } },
        { "a count of 4 G", hugeCount, { "prog.exe" } },
        { "a string longer than the block", longString, {} },
        { "a pair without its value", pairCut, { "p" } },
    };
    for (Case const& c : cases) {
        Read back = readBlock(c.block);
        EXPECT_FALSE(back.complete) << c.what;
        EXPECT_EQ(back.strings, c.strings) << c.what;
    }
}

TEST_F(StartBlockTest, theStreamReadsNothingPastItsEnd)
{
    uint8_t data[6] = { 1, 2, 3, 4, 5, 6 };
    Ref<StartBlockStream> stream = StartBlockStream::create(data, sizeof data);
    uint8_t buffer[8] = {};
    EXPECT_EQ(stream->read(buffer, 4), 4u);
    EXPECT_EQ(stream->read(buffer, 3), 0u);
    EXPECT_EQ(stream->position(), 4u);
    EXPECT_EQ(stream->read(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 6);
    stream->setPosition(6);
    EXPECT_EQ(stream->position(), 6u);
    stream->setPosition(1);
    EXPECT_EQ(stream->position(), 1u);
    EXPECT_EQ(StartBlockStream::create(nullptr, 100)->size(), 0u);
}
