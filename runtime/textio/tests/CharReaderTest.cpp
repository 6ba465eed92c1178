/*
 * Checks how CharReader splits a byte stream into lines, words and single characters. The tests
 * feed it fixed bytes through BytesInStrm and compare the Strings it answers, with an empty Ref
 * marking the end. Several also look at what is left in the stream, because a reader that took too
 * much would lose bytes for whoever reads next.
 */
#include "runtime/textio/CharReader.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CharReaderTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

// Copies by length and dereferences the Ref unchecked, so the caller must pass a String that
// exists.
std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; i < string->length(); ++i)
        result += string->at(i);
    return result;
}

// Every line up to the end; "<end>" marks where the reader answered empty.
std::vector<std::string> allLines(std::string const& bytes)
{
    Ref<CharReader> reader = CharReader::create(BytesInStrm::create(bytes));
    std::vector<std::string> lines;
    for (;;) {
        Ref<String> line = reader->readLine();
        // Tests the Ref and not the length: an empty line is an existing String of length 0 and
        // must not end the loop.
        if (!line)
            break;
        lines.push_back(text(line));
    }
    // A further read stays at the end.
    EXPECT_FALSE(reader->readLine());
    return lines;
}

struct LineCase {
    char const* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST_F(CharReaderTest, LinesEndAtCarriageReturns)
{
    // In "a\r\r\nb" the first carriage return ends "a", and the second, with its line feed, ends
    // an empty line. A final line end closes the last line without opening another.
    LineCase const cases[] = {
        { "crlf", "a\r\nb", { "a", "b" } },
        { "lone line feed is a character", "a\nb", { "a\nb" } },
        { "lone carriage return", "a\rb", { "a", "b" } },
        { "no final line end", "last", { "last" } },
        { "final line end", "last\r\n", { "last" } },
        { "empty lines are empty strings", "\r\n\r\n", { "", "" } },
        { "cr cr lf", "a\r\r\nb", { "a", "", "b" } },
        { "lf cr lf", "\n\r\n", { "\n" } },
        { "nothing", "", {} },
        { "blanks kept", "  x  \r\n", { "  x  " } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(allLines(c.bytes), c.lines) << c.name;
}

TEST_F(CharReaderTest, LongLinesGrowWithoutLimit)
{
    // Far beyond TextBuffer's first block of 32 bytes, which takes twelve doublings to reach
    // 131072.
    std::string longLine(100000, 'k');
    auto lines = allLines(longLine + "\r\nnext");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], "next");
}

TEST_F(CharReaderTest, WordsAreSeparatedByTheFiveWhiteSpaceBytes)
{
    Ref<CharReader> reader = CharReader::create(BytesInStrm::create(" \t\r\n\fone\ttwo\x0bthree  \r\n"));
    EXPECT_EQ(text(reader->readWord()), "one");
    // Vertical tab (11) is not white space.
    EXPECT_EQ(text(reader->readWord()), "two\x0bthree");
    // The blanks and line end left after the last word do not make an empty word.
    EXPECT_FALSE(reader->readWord());

    // The end of the stream closes a word just as a separator does.
    Ref<CharReader> atEnd = CharReader::create(BytesInStrm::create("word"));
    EXPECT_EQ(text(atEnd->readWord()), "word");
    EXPECT_FALSE(atEnd->readWord());
}

TEST_F(CharReaderTest, TheWordsSeparatorIsConsumed)
{
    Ref<CharReader> reader = CharReader::create(BytesInStrm::create("ab\r\ncd"));
    EXPECT_EQ(text(reader->readWord()), "ab");
    // The carriage return went with the word, so the line is the lone line feed's.
    EXPECT_EQ(text(reader->readLine()), "\ncd");
}

TEST_F(CharReaderTest, PeekKeepsTheCharacterForTheNextRead)
{
    auto stream = BytesInStrm::create("xy");
    Ref<CharReader> reader = CharReader::create(stream);
    char c = 0;
    EXPECT_TRUE(reader->peek(&c));
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(reader->peek(&c));
    EXPECT_EQ(c, 'x');
    // The second peek answered from the kept character, so one byte was taken from the stream in
    // all.
    EXPECT_EQ(stream->position(), 1u);
    EXPECT_TRUE(reader->readChar(&c));
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(reader->readChar(&c));
    EXPECT_EQ(c, 'y');
    // A marker value, to show that failed reads leave the caller's variable alone.
    c = '?';
    EXPECT_FALSE(reader->readChar(&c));
    EXPECT_FALSE(reader->peek(&c));
    EXPECT_EQ(c, '?');
}

TEST_F(CharReaderTest, ReadsOneByteAtATime)
{
    // The reader never takes more than it uses from the stream.
    auto stream = BytesInStrm::create("ab\r\ncd");
    Ref<CharReader> reader = CharReader::create(stream);
    reader->readLine();
    // Four bytes are "ab\r\n": the line feed goes with its carriage return, and "cd" stays in the
    // stream.
    EXPECT_EQ(stream->position(), 4u);
    EXPECT_EQ(stream->reads, 4u);
}

}
