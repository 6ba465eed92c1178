/*
 * Checks what CharPrinter writes for numbers, texts, pointers and objects, and how long a format
 * setting lasts. The fixture puts a printer over a capturing stream, and printed runs one
 * expression and answers the bytes it produced. Tables of FormatCase rows cover the formatting
 * rules, while separate tests look at the number of writes, the returned printer and the reference
 * counts. The rows of a table share one printer, so each has to end its item, or its settings
 * would leak into the next row.
 */
#include "runtime/textio/CharPrinter.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// GoogleTest makes a new fixture object for each test, so format state left over in one test
// cannot reach another.
class CharPrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        stream = CaptureOutStrm::create();
        // The stream is kept in the fixture as well, because the assertions read the output from
        // there and not from the printer.
        printer = CharPrinter::create(CharWriter::create(stream));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // printer unchecked.
        ASSERT_TRUE(printer);
    }

    // What one call prints.
    std::string printed(std::function<void(Ref<CharPrinter> const&)> const& print)
    {
        // Clears the captured output but not the printer's format, which carries over from one
        // call to the next.
        stream->pieces.clear();
        print(printer);
        return stream->text();
    }

    Ref<CaptureOutStrm> stream;
    Ref<CharPrinter> printer;
};

// One row of a table: the expression to print and the exact bytes it must give.
struct FormatCase {
    char const* name;
    std::function<void(Ref<CharPrinter> const&)> print;
    // A std::string and not a char pointer, because one expected text contains 0 bytes.
    std::string expected;
};

using P = Ref<CharPrinter> const&;

// The longest digit text there is: the magnitude 2^63 has 64 binary digits, and with 63 separators
// that makes 127 characters, exactly NumberText::maxDigitText. The minus sign comes on top of
// that.
std::string int64MinInGroupsOfOne()
{
    // The sign and the top bit; the loop adds the 63 zero bits, each behind its blank separator.
    std::string text = "-1";
    for (int i = 0; i < 63; ++i)
        text += " 0";
    return text;
}

// Numbers are padded on the left, with zeros unless a fill is set. A zero fill goes between sign
// and digits ("-005"), another fill goes before the sign ("  -5"). A width never shortens a
// number, whereas a number longer than maxWidth is replaced by that many # characters, since cut
// digits would read as a different value.
TEST_F(CharPrinterTest, Numbers)
{
    // Separators count towards the width: "1.234.567" has 9 characters, so width 12 adds three
    // zeros, which are not grouped themselves. The sign counts towards the limit, so -123 does not
    // fit in 3. plus is left out for an unsigned value with the top bit of its 32 or 64 bits set,
    // but uint8_t 200 still gets it because it is widened first. The 0 byte row splits its
    // literal, as "\07" would be read as one octal escape, and passes the length 3, as the text
    // would otherwise end at the first 0 byte.
    FormatCase const cases[] = {
        { "decimal", [](P p) { p << 1234u; }, "1234" },
        { "zero", [](P p) { p << 0u; }, "0" },
        { "hex", [](P p) { p->hex() << 255u; }, "FF" },
        { "binary", [](P p) { p->bin() << 5u; }, "101" },
        { "radix 7", [](P p) { p->radix(7) << 48u; }, "66" },
        { "radix 1 prints nothing", [](P p) { p->radix(1) << 5u; }, "" },
        { "radix 17 prints nothing", [](P p) { p->radix(17) << 5u; }, "" },
        { "hex then decimal again", [](P p) { p->hex() << 255u << 255u; }, "FF255" },
        { "negative", [](P p) { p << -5; }, "-5" },
        { "width pads with zeros", [](P p) { p->width(4) << 5u; }, "0005" },
        { "zero fill puts the sign first", [](P p) { p->width(4) << -5; }, "-005" },
        { "blank fill puts the sign last", [](P p) { p->fill(4, ' ') << -5; }, "  -5" },
        { "star fill", [](P p) { p->fill(6, '*')->hex() << 0xABu; }, "****AB" },
        { "width below the digits", [](P p) { p->width(2) << 12345u; }, "12345" },
        { "plus", [](P p) { p->plus() << 7; }, "+7" },
        { "plus with zero fill", [](P p) { p->plus()->width(4) << 7u; }, "+007" },
        { "plus on zero", [](P p) { p->plus() << 0; }, "+0" },
        { "plus on a negative", [](P p) { p->plus() << -7; }, "-7" },
        { "plus stays off an unsigned top bit", [](P p) { p->plus() << 0x80000000u; }, "2147483648" },
        { "plus stays off a 64-bit top bit", [](P p) { p->plus() << uint64_t(0x8000000000000000ull); },
          "9223372036854775808" },
        { "plus on a 64-bit value below it", [](P p) { p->plus() << uint64_t(0x7FFFFFFFFFFFFFFFull); },
          "+9223372036854775807" },
        { "grouping", [](P p) { p->group(3, '.') << 1234567u; }, "1.234.567" },
        { "grouping exact groups", [](P p) { p->group(3, ',') << 123456u; }, "123,456" },
        { "grouping with width and zeros", [](P p) { p->group(3, '.')->width(12) << 1234567u; }, "0001.234.567" },
        { "grouping negative", [](P p) { p->group(3, '\'') << -1234; }, "-1'234" },
        { "grouping hex words", [](P p) { p->hex()->group(4, '_') << 0xDEADBEEFu; }, "DEAD_BEEF" },
        { "int32 min", [](P p) { p << INT32_MIN; }, "-2147483648" },
        { "int32 max", [](P p) { p << INT32_MAX; }, "2147483647" },
        { "uint32 max", [](P p) { p << UINT32_MAX; }, "4294967295" },
        { "uint32 max hex", [](P p) { p->hex() << UINT32_MAX; }, "FFFFFFFF" },
        { "int32 min hex is the magnitude", [](P p) { p->hex() << INT32_MIN; }, "-80000000" },
        { "int64 min", [](P p) { p << INT64_MIN; }, "-9223372036854775808" },
        { "int64 max", [](P p) { p << INT64_MAX; }, "9223372036854775807" },
        { "uint64 max", [](P p) { p << UINT64_MAX; }, "18446744073709551615" },
        { "uint64 max binary", [](P p) { p->bin() << UINT64_MAX; }, std::string(64, '1') },
        { "int64 min binary grouped", [](P p) { p->bin()->group(1, ' ') << INT64_MIN; }, int64MinInGroupsOfOne() },
        { "int16 sign-extended", [](P p) { p << int16_t(-32768); }, "-32768" },
        { "uint16 zero-extended", [](P p) { p->hex() << uint16_t(0xFFFF); }, "FFFF" },
        { "int8 as a number", [](P p) { p << int8_t(-128); }, "-128" },
        { "uint8 as a number", [](P p) { p << uint8_t(255); }, "255" },
        { "uint8 plus", [](P p) { p->plus() << uint8_t(200); }, "+200" },
        { "max width overflow", [](P p) { p->maxWidth(3) << 12345u; }, "###" },
        { "max width counts the sign", [](P p) { p->maxWidth(3) << -123; }, "###" },
        { "max width fits", [](P p) { p->maxWidth(3) << 123u; }, "123" },
        { "max width 0 is no limit", [](P p) { p->maxWidth(0) << 12345u; }, "12345" },
        { "huge width", [](P p) { p->width(300) << 1u; }, std::string(299, '0') + "1" },
        { "fill with the 0 byte", [](P p) { p->fill(3, '\0') << 7u; },
          std::string("\0\0"
                      "7",
                      3) },
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports all failing rows, told apart by name.
    for (auto const& c : cases)
        EXPECT_EQ(printed(c.print), c.expected) << c.name;
}

// Texts are padded on the right, with blanks unless a fill is set, so a zero fill has to be asked
// for ("ab00"). The default width of 1 turns an empty text into one blank.
TEST_F(CharPrinterTest, Texts)
{
    // The dots count towards the limit: maxWidth(6) keeps three characters of "abcdefgh" and adds
    // three dots, and a limit of 2 leaves room for two dots alone. A width above the limit
    // replaces it, so maxWidth(2) with width(8) lets all eight characters through. Booleans are
    // padded but not cut. A single character ignores the width and still uses it up, which is why
    // the 5 after 'x' is not padded.
    FormatCase const cases[] = {
        { "plain", [](P p) { p << "abc"; }, "abc" },
        { "string", [](P p) { p << String::create("abc"); }, "abc" },
        { "empty text meets the default width 1", [](P p) { p << ""; }, " " },
        { "empty text with width 0", [](P p) { p->width(0) << ""; }, "" },
        { "padded right with blanks", [](P p) { p->width(6) << "abc"; }, "abc   " },
        { "string padded right", [](P p) { p->width(6) << String::create("abc"); }, "abc   " },
        { "padded with a set fill", [](P p) { p->fill(5, '.') << "ab"; }, "ab..." },
        { "a set zero fill pads texts too", [](P p) { p->fill(4, '0') << "ab"; }, "ab00" },
        { "cut with dots", [](P p) { p->maxWidth(6) << "abcdefgh"; }, "abc..." },
        { "string cut with dots", [](P p) { p->maxWidth(6) << String::create("abcdefgh"); }, "abc..." },
        { "cut to dots only", [](P p) { p->maxWidth(2) << "abcdefgh"; }, ".." },
        { "cut at limit 3", [](P p) { p->maxWidth(3) << "abcd"; }, "..." },
        { "cut at limit 4", [](P p) { p->maxWidth(4) << "abcde"; }, "a..." },
        { "exactly the limit", [](P p) { p->maxWidth(6) << "abcdef"; }, "abcdef" },
        { "width raises the limit", [](P p) { p->maxWidth(2)->width(8) << "abcdefgh"; }, "abcdefgh" },
        { "width raises the limit and pads", [](P p) { p->maxWidth(2)->width(8) << "abc"; }, "abc     " },
        { "null text", [](P p) { p << static_cast<char const*>(nullptr); }, "null" },
        { "null string", [](P p) { p << Ref<String>(); }, "null" },
        { "null text padded", [](P p) { p->width(6) << static_cast<char const*>(nullptr); }, "null  " },
        { "true", [](P p) { p << true; }, "true" },
        { "false", [](P p) { p << false; }, "false" },
        { "booleans are padded", [](P p) { p->width(7) << true; }, "true   " },
        { "booleans are never cut", [](P p) { p->maxWidth(2) << false; }, "false" },
        { "long text is not cut by default", [](P p) { p << std::string(5000, 'q').c_str(); }, std::string(5000, 'q') },
        { "character", [](P p) { p << 'x'; }, "x" },
        { "character ignores the width", [](P p) { p->width(4) << 'x' << 5u; }, "x5" },
        { "line end", [](P p) { p->endl(); }, "\r\n" },
        { "form feed", [](P p) { p->formFeed(); }, "\f" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(printed(c.print), c.expected) << c.name;
}

// Addresses are printed as at least eight hex digits whatever radix is set. A fill changes the
// padding character while the width stays at eight, even for fill(1, ' '). Null is padded to the
// same eight columns.
TEST_F(CharPrinterTest, Pointers)
{
    FormatCase const cases[] = {
        { "eight hex digits", [](P p) { p << reinterpret_cast<void const*>(0x1234); }, "00001234" },
        { "full width", [](P p) { p << reinterpret_cast<void const*>(0xDEADBEEF); }, "DEADBEEF" },
        { "with a blank fill", [](P p) { p->fill(1, ' ') << reinterpret_cast<void const*>(0xAB); }, "      AB" },
        { "radix does not apply", [](P p) { p->bin() << reinterpret_cast<void const*>(0x10); }, "00000010" },
        { "null pointer", [](P p) { p << static_cast<void const*>(nullptr); }, "    null" },
        { "null object", [](P p) { p << Ref<RefCount>(); }, "    null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(printed(c.print), c.expected) << c.name;

    Ref<String> object = String::create("x");
    // Eight hex digits and the terminating 0.
    char expected[9];
    // The expected address is that of the Object part, so the pointer is converted to Object*
    // before it becomes a number.
    snprintf(expected, sizeof expected, "%08X",
             unsigned(reinterpret_cast<uintptr_t>(static_cast<Object*>(object.get()))));
    EXPECT_EQ(printed([&](P p) { p << Ref<RefCount>(object); }), expected);
    // The temporary Ref made for the call is gone again; a higher count would mean the printer had
    // kept the object.
    EXPECT_EQ(object->counterRef(), 1u);
    // Any other object prints its address.
    Ref<CharWriter> writer = CharWriter::create(CaptureOutStrm::create());
    snprintf(expected, sizeof expected, "%08X",
             unsigned(reinterpret_cast<uintptr_t>(static_cast<Object*>(writer.get()))));
    EXPECT_EQ(printed([&](P p) { p << writer; }), expected);
}

TEST_F(CharPrinterTest, AFormatAppliesToTheNextItemOnly)
{
    // The first item uses all four settings: the digits "ABCD" become "AB:CD", which already
    // passes width 4, and plus adds the sign. The second is back to plain decimal, 43981.
    EXPECT_EQ(printed([](P p) { p->hex()->width(4)->plus()->group(2, ':') << 0xABCDu << 0xABCDu; }), "+AB:CD43981");
    // Only "a" is filled up to five; "b" meets the default width of 1.
    EXPECT_EQ(printed([](P p) {
                  p->fill(5, '*') << "a"
                                  << "b";
              }),
              "a****b");
    EXPECT_EQ(printed([](P p) {
                  p->maxWidth(2) << "abc"
                                 << "abc";
              }),
              "..abc");
    // Manipulators alone do not end an item; resetFormat does.
    EXPECT_EQ(printed([](P p) { p->hex()->width(3)->resetFormat() << 10u; }), "10");
    // finishItem drops the pending format too, although nothing was printed.
    EXPECT_EQ(printed([](P p) { p->hex()->finishItem() << 10u; }), "10");
    // A line end or form feed ends the item too.
    EXPECT_EQ(printed([](P p) { p->hex()->endl() << 10u; }), "\r\n10");
    EXPECT_EQ(printed([](P p) { p->hex()->formFeed() << 10u; }), "\f10");
    EXPECT_EQ(printed([](P p) { p->hex() << 'c' << 10u; }), "c10");
    EXPECT_EQ(printed([](P p) { p->hex() << true << 10u; }), "true10");
    // The first 5 prints nothing because of the bad radix but still ends the item, so the second
    // is decimal again.
    EXPECT_EQ(printed([](P p) { p->radix(1) << 5u << 5u; }), "5");
}

// An item has to reach the stream in a single write, sign and padding included. OutStreamSwitch
// takes its monitor per write, so an item split over two writes could be torn apart by another
// thread. printed clears the pieces first, so the count belongs to the one item.
TEST_F(CharPrinterTest, ItemsAreWrittenWhole)
{
    printed([](P p) { p->width(20) << -12345; });
    EXPECT_EQ(stream->pieces.size(), 1u);
    printed([](P p) { p << std::string(1000, 't').c_str(); });
    EXPECT_EQ(stream->pieces.size(), 1u);
    printed([](P p) { p << String::create(std::string(1000, 's').c_str()); });
    EXPECT_EQ(stream->pieces.size(), 1u);
}

// Chains such as p->hex()->width(4) << 5u depend on each call answering the same printer and not a
// copy with a format of its own.
TEST_F(CharPrinterTest, EveryOperationAnswersThePrinter)
{
    Ref<CharPrinter> p = printer;
    EXPECT_EQ(p << 1u, p);
    EXPECT_EQ(p << "x", p);
    EXPECT_EQ(p->width(3), p);
    EXPECT_EQ(p->fill(3, ' '), p);
    EXPECT_EQ(p->maxWidth(3), p);
    EXPECT_EQ(p->radix(3), p);
    EXPECT_EQ(p->dec(), p);
    EXPECT_EQ(p->hex(), p);
    EXPECT_EQ(p->bin(), p);
    EXPECT_EQ(p->group(3, ','), p);
    EXPECT_EQ(p->plus(), p);
    EXPECT_EQ(p->endl(), p);
    EXPECT_EQ(p->formFeed(), p);
    EXPECT_EQ(p->finishItem(), p);
    EXPECT_EQ(p->resetFormat(), p);
    // A higher count would mean that one of the calls above leaked a reference.
    EXPECT_EQ(printer->counterRef(), 2u); // printer and p
}

// A Printable made of several items, to show that printOn can use the ordinary operators on the
// printer it is given.
class Pair final : public Printable {
public:
    static Ref<Pair> create(uint32_t a, uint32_t b) { return Ref<Pair>(new Pair(a, b)); }
    void printOn(Ref<CharPrinter> printer) override { printer << "(" << m_a << "," << m_b << ")"; }

private:
    Pair(uint32_t a, uint32_t b)
        : m_a(a)
        , m_b(b)
    {
    }
    uint32_t m_a;
    uint32_t m_b;
};

TEST_F(CharPrinterTest, PrintablesPrintThemselves)
{
    Ref<Pair> pair = Pair::create(3, 4);
    // The 5 goes to the same printer after printOn has returned, so the chain continues behind the
    // object.
    EXPECT_EQ(printed([&](P p) { p << Ref<Printable>(pair) << 5u; }), "(3,4)5");
    EXPECT_EQ(pair->counterRef(), 1u);
    // An absent Printable gives the bare text "null", without the padding that a null
    // Ref<RefCount> gets.
    EXPECT_EQ(printed([](P p) { p << Ref<Printable>(); }), "null");
    // Chained, a Ref to the derived class finds its own operation.
    EXPECT_EQ(printed([&](P p) { p << pair << String::create("!"); }), "(3,4)!");
    EXPECT_EQ(pair->counterRef(), 1u);
}

// A printer of another library derived from this one, made without a writer.
class QuietPrinter final : public CharPrinter {
public:
    // Uses the base class's default constructor, so no writer is ever handed over.
    static Ref<CharPrinter> create() { return Ref<CharPrinter>(new QuietPrinter()); }
};

TEST_F(CharPrinterTest, APrinterWithoutAWriterPrintsNothing)
{
    Ref<CharPrinter> quiet = QuietPrinter::create();
    ASSERT_TRUE(quiet);
    // Runs through number, text, boolean, character and pointer, since each kind has to cope with
    // the absent writer and still answer the printer.
    EXPECT_EQ(quiet->hex() << 5u << "x" << true << 'c' << static_cast<void const*>(nullptr), quiet);
    // There is no stream to compare here; the test is that these calls return.
    quiet->endl();
    quiet->formFeed();
}

}
