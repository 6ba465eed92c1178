#include "runtime/String.h"
#include "runtime/Heap.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ByteSink : public OutStrm {
public:
    std::vector<uint8_t> bytes;

    uint32_t write(void const* source, uint32_t count) override
    {
        auto const* from = static_cast<uint8_t const*>(source);
        bytes.insert(bytes.end(), from, from + count);
        return count;
    }
};

// Hands out its bytes in pieces of at most `piece`.
class ByteSource : public InStrm {
public:
    ByteSource(std::vector<uint8_t> bytes, uint32_t piece)
        : m_bytes(std::move(bytes))
        , m_piece(piece)
    {
    }

    uint32_t read(void* destination, uint32_t count) override
    {
        uint32_t n = std::min<uint32_t>({ count, m_piece, uint32_t(m_bytes.size() - m_position) });
        std::copy(m_bytes.begin() + m_position, m_bytes.begin() + m_position + n, static_cast<uint8_t*>(destination));
        m_position += n;
        return n;
    }

    size_t position() const { return m_position; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_piece;
    size_t m_position = 0;
};

class StringTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    static std::string text(Ref<String> const& string)
    {
        EXPECT_FALSE(string.isEmpty());
        if (string.isEmpty())
            return "<empty Ref>";
        std::string result(string->length(), '\0');
        string->copyTo(0, string->length(), result.data());
        return result;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(StringTest, CreatingFunctions)
{
    char const buffer[] = "head\0tail";
    struct Case {
        Ref<String> made;
        std::string expected;
    };
    Case const cases[] = {
        { String::create(), "" },
        { String::create('\0'), "" },
        { String::create('x'), "x" },
        { String::create(""), "" },
        { String::create("korvane"), "korvane" },
        { String::create(buffer, 0), "head" },
        { String::create(buffer, 5), "tail" },
        { String::create(buffer, 1, 2), "ea" },
        { String::create(buffer, 1, 100), "ead" }, // ends at the 0 byte
        { String::create(buffer, 5, 0), "" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(text(c.made), c.expected);
        EXPECT_EQ(c.made->isEmpty(), c.expected.empty());
    }
    // An empty string has no data block: its C copy is just the terminator.
    char* copy = String::create('\0')->cstr();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0);
    Heap::free(copy);
}

TEST_F(StringTest, SubAndAtClampToTheString)
{
    Ref<String> s = String::create("abcde");
    struct Case {
        uint32_t start;
        uint32_t count;
        std::string expected;
    };
    Case const cases[] = {
        { 2, 100, "cde" }, { 5, 1, "" }, { 0, 0, "" }, { 1, 3, "bcd" }, { 6, 2, "" }, { 0, 0xFFFFFFFF, "abcde" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(text(s->sub(c.start, c.count)), c.expected) << c.start << "/" << c.count;
    EXPECT_EQ(text(s->sub(3)), "de");
    EXPECT_EQ(text(s->sub(9)), "");
    EXPECT_EQ(s->at(0), 'a');
    EXPECT_EQ(s->at(4), 'e');
    EXPECT_EQ(s->at(5), 0);
    EXPECT_EQ(text(s), "abcde"); // the receiver is unchanged
}

TEST_F(StringTest, InsertAndAppendMakeNewStrings)
{
    Ref<String> s = String::create("bd");
    EXPECT_EQ(text(s->insert('a', 0)), "abd");
    EXPECT_EQ(text(s->insert('c', 1)), "bcd");
    EXPECT_EQ(text(s->append('e')), "bde");
    EXPECT_EQ(text(s->insert("xx", 2)), "bdxx");
    EXPECT_EQ(text(s->append("!")), "bd!");
    EXPECT_EQ(text(s->insert(String::create("--"), 1)), "b--d");
    EXPECT_EQ(text(s->append(String::create("ef"))), "bdef");
    EXPECT_EQ(text(s->insert('z', 3)), "bd"); // past the end: a plain copy
    EXPECT_EQ(text(s->append(Ref<String>())), "bd");
    EXPECT_EQ(text(String::create()->append("abc")), "abc");
    EXPECT_EQ(text(s), "bd");
}

TEST_F(StringTest, InsertInPlaceChangesTheReceiver)
{
    Ref<String> s = String::create("ace");
    EXPECT_EQ(s->insertInPlace('b', 1).get(), s.get());
    EXPECT_EQ(text(s), "abce");
    s->insertInPlace("d", 3);
    EXPECT_EQ(text(s), "abcde");
    s->insertInPlace(String::create(">"), 0);
    s->insertInPlace(String::create("<"), s->length());
    EXPECT_EQ(text(s), ">abcde<");
    s->insertInPlace("zz", s->length() + 1); // changes nothing
    s->insertInPlace("", 2);
    s->insertInPlace(Ref<String>(), 2);
    EXPECT_EQ(text(s), ">abcde<");
    s->insertInPlace(s, 1); // the text may be the receiver itself
    EXPECT_EQ(text(s), ">>abcde<abcde<");
    Ref<String> empty = String::create();
    empty->insertInPlace(String::create("new"), 0);
    EXPECT_EQ(text(empty), "new");
    empty->clear();
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(StringTest, FindAndFindLast)
{
    Ref<String> s = String::create("abcabc");
    struct Case {
        char const* needle;
        uint32_t from;
        uint32_t find;
        int32_t findLast;
    };
    Case const cases[] = {
        { "bc", 0, 1, -1 },    { "bc", 2, 4, 1 }, { "bc", 5, 6, 4 },  { "abc", 5, 6, 3 }, { "abc", 1, 3, 0 },
        { "", 3, 3, 3 },       { "", 6, 6, 6 },   { "", 7, 6, -1 },   { "x", 0, 6, -1 },  { "abcabcd", 0, 6, -1 },
        { "abcabc", 0, 0, 0 }, { "c", 7, 6, -1 }, { "ca", 0, 2, -1 }, { "ca", 2, 2, 2 },
    };
    for (Case const& c : cases) {
        Ref<String> needle = String::create(c.needle);
        EXPECT_EQ(s->find(needle, c.from), c.find) << c.needle << " from " << c.from;
        EXPECT_EQ(s->findLast(needle, c.from), c.findLast) << c.needle << " from " << c.from;
    }
    struct CharCase {
        char c;
        uint32_t from;
        uint32_t find;
        int32_t findLast;
    };
    CharCase const charCases[] = {
        { 'a', 0, 0, 0 },  { 'a', 1, 3, 0 },  { 'c', 5, 5, 5 }, { 'c', 4, 5, 2 },
        { 'z', 0, 6, -1 }, { 'a', 6, 6, -1 }, { 'a', 3, 3, 3 },
    };
    for (CharCase const& c : charCases) {
        EXPECT_EQ(s->find(c.c, c.from), c.find) << c.c << " from " << c.from;
        EXPECT_EQ(s->findLast(c.c, c.from), c.findLast) << c.c << " from " << c.from;
    }
    EXPECT_EQ(String::create("aaab")->find(String::create("aab"), 0), 1u); // resumes after a partial match
    EXPECT_EQ(String::create("abab")->findLast(String::create("aba"), 3), 0);
}

TEST_F(StringTest, EqualsAndCompare)
{
    Ref<String> abc = String::create("abc");
    EXPECT_TRUE(abc->equals("abc"));
    EXPECT_FALSE(abc->equals("abcd"));
    EXPECT_FALSE(abc->equals("ABC"));
    EXPECT_TRUE(abc->equals(String::create("abc")));
    EXPECT_FALSE(abc->equals(String::create("ab")));
    EXPECT_TRUE(String::create()->equals(""));

    struct Case {
        char const* left;
        char const* right;
        uint32_t expected;
    };
    Case const cases[] = {
        { "abc", "abd", 0 }, { "abc", "ab", 2 }, { "abc", "abc", 1 }, { "ab", "abc", 0 },
        { "", "", 1 },       { "", "a", 0 },     { "a", "", 2 },      { "\xE9", "a", 0 }, // 0xE9 sorts before ASCII
        { "a", "\xE9", 2 },  { "b", "a", 2 },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(String::create(c.left)->compare(String::create(c.right)), c.expected) << c.left << " : " << c.right;
        EXPECT_EQ(String::create(c.left)->compare(c.right), c.expected) << c.left << " : " << c.right;
    }
}

TEST_F(StringTest, CaseMappingKnowsAsciiAndLatin1Letters)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += char(c);
    Ref<String> s = String::create(all.c_str());
    std::string upper = text(s->toUpper());
    std::string lower = text(s->toLower());
    for (int c = 1; c < 256; ++c) {
        uint8_t u = uint8_t(upper[c - 1]);
        uint8_t l = uint8_t(lower[c - 1]);
        bool smallLetter = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        bool capital = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        EXPECT_EQ(u, smallLetter ? c - 32 : c) << "upper of " << c;
        EXPECT_EQ(l, capital ? c + 32 : c) << "lower of " << c;
    }
    EXPECT_EQ(text(s), all); // the copies leave the receiver alone
    Ref<String> latin = String::create("\xE9\xFF\xDF");
    latin->toUpperInPlace();
    EXPECT_EQ(text(latin), "\xC9\xFF\xDF");
    latin->toLowerInPlace();
    EXPECT_EQ(text(latin), "\xE9\xFF\xDF");
}

TEST_F(StringTest, CopiesToTheCallersMemory)
{
    Ref<String> s = String::create("korvane");
    char buffer[8] = "-------";
    EXPECT_EQ(s->copyTo(2, 3, buffer), 3u);
    EXPECT_EQ(std::string(buffer), "rva----");
    EXPECT_EQ(s->copyTo(5, 10, buffer), 2u);
    EXPECT_EQ(s->copyTo(7, 1, buffer), 0u);
    char* from = s->cstrFrom(3);
    EXPECT_STREQ(from, "vane");
    Heap::free(from);
    EXPECT_EQ(s->cstrFrom(7), nullptr);
    char* whole = s->cstr();
    EXPECT_STREQ(whole, "korvane");
    Heap::free(whole);
    Ref<String> copy = s->copy();
    EXPECT_NE(copy.get(), s.get());
    copy->toUpperInPlace();
    EXPECT_EQ(text(s), "korvane");
    EXPECT_EQ(text(copy), "KORVANE");
}

TEST_F(StringTest, WireFormIsALengthWordThenTheBytes)
{
    struct Case {
        char const* text;
        std::vector<uint8_t> wire;
    };
    Case const cases[] = {
        { "AB", { 2, 0, 0, 0, 0x41, 0x42 } },
        { "", { 0, 0, 0, 0 } },
    };
    for (Case const& c : cases) {
        Ref<ByteSink> sink(new ByteSink);
        String::create(c.text)->write(Ref<OutStrm>(sink));
        EXPECT_EQ(sink->bytes, c.wire);
        EXPECT_EQ(sink->counterRef(), 1u); // write released its reference

        Ref<ByteSource> source(new ByteSource(c.wire, 1));
        Ref<String> read = String::create(Ref<InStrm>(source));
        EXPECT_EQ(text(read), c.text);
        EXPECT_EQ(source->counterRef(), 1u);
    }
    // A long text travels in pieces and comes back whole.
    std::string longText(10000, 'q');
    Ref<ByteSink> sink(new ByteSink);
    String::create(longText.c_str())->write(Ref<OutStrm>(sink));
    EXPECT_EQ(sink->bytes.size(), 10004u);
    EXPECT_EQ(sink->bytes[0], 0x10);
    EXPECT_EQ(sink->bytes[1], 0x27);
    EXPECT_EQ(text(String::create(Ref<InStrm>(new ByteSource(sink->bytes, 3000)))), longText);
}

TEST_F(StringTest, ATruncatedWireFormGivesAnEmptyRef)
{
    std::vector<std::vector<uint8_t>> const truncated = {
        {}, { 3, 0 }, { 3, 0, 0, 0, 'a', 'b' }, { 0xFF, 0xFF, 0xFF, 0xFF, 'a' }, // claims 4 GiB, delivers one byte
    };
    for (auto const& wire : truncated) {
        kernel.clearCalls();
        Ref<ByteSource> source(new ByteSource(wire, 100));
        EXPECT_TRUE(String::create(Ref<InStrm>(source)).isEmpty());
        EXPECT_EQ(source->position(), wire.size());
        // No memory was asked for beyond what the stream delivered.
        for (auto const& call : kernel.callsOf(KernelCall::vmemCommit))
            EXPECT_LE(call.inWord(32), 8192u);
    }
    EXPECT_TRUE(String::create(Ref<InStrm>()).isEmpty());
}

TEST_F(StringTest, EmbeddedZeroBytesSurviveCopiesButEndSub)
{
    // Read from the wire form, a string may hold 0 bytes.
    std::vector<uint8_t> wire = { 5, 0, 0, 0, 'a', 'b', 0, 'c', 'd' };
    Ref<String> s = String::create(Ref<InStrm>(new ByteSource(wire, 9)));
    ASSERT_EQ(s->length(), 5u);
    EXPECT_EQ(s->at(2), 0);
    EXPECT_EQ(text(s->copy()), std::string("ab\0cd", 5));
    EXPECT_EQ(text(s->append("!")), std::string("ab\0cd!", 6));
    EXPECT_EQ(text(s->sub(0, 5)), "ab");
    EXPECT_EQ(text(s->sub(3)), "cd");
    EXPECT_EQ(s->find('c', 0), 3u);
    EXPECT_FALSE(s->equals("ab"));
}

}
