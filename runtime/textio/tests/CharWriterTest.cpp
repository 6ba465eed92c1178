#include "runtime/textio/CharWriter.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

namespace {

class CharWriterTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

TEST_F(CharWriterTest, EachOperationIsOneStreamWrite)
{
    auto stream = CaptureOutStrm::create();
    Ref<CharWriter> writer = CharWriter::create(stream);
    ASSERT_TRUE(writer);

    EXPECT_TRUE(writer->put('x'));
    EXPECT_TRUE(writer->write(String::create("hello")));
    EXPECT_TRUE(writer->newline());
    EXPECT_TRUE(writer->writeLine(String::create("ab")));

    std::vector<std::string> expected { "x", "hello", "\r\n", "ab", "\r\n" };
    EXPECT_EQ(stream->pieces, expected);
}

TEST_F(CharWriterTest, EmptyTextWritesNothingButALineGetsItsEnd)
{
    auto stream = CaptureOutStrm::create();
    Ref<CharWriter> writer = CharWriter::create(stream);

    EXPECT_TRUE(writer->write(String::create()));
    EXPECT_TRUE(writer->write(Ref<String>()));
    EXPECT_TRUE(stream->pieces.empty());

    EXPECT_TRUE(writer->writeLine(String::create()));
    EXPECT_EQ(stream->text(), "\r\n");
}

TEST_F(CharWriterTest, ShortWritesAreReportedAndStopTheLine)
{
    auto stream = CaptureOutStrm::create(1);
    Ref<CharWriter> writer = CharWriter::create(stream);

    EXPECT_TRUE(writer->put('a'));
    EXPECT_FALSE(writer->newline());
    stream->pieces.clear();
    EXPECT_FALSE(writer->writeLine(String::create("abc")));
    // The text was cut short, so no line end follows it.
    std::vector<std::string> expected { "a" };
    EXPECT_EQ(stream->pieces, expected);

    stream->accept = 0;
    EXPECT_FALSE(writer->put('z'));
}

TEST_F(CharWriterTest, WithoutAStreamNothingIsWritten)
{
    Ref<CharWriter> writer = CharWriter::create(Ref<OutStrm>());
    EXPECT_FALSE(writer->put('a'));
    EXPECT_FALSE(writer->write(String::create("a")));
    EXPECT_FALSE(writer->newline());
}

}
