#include "runtime/textio/CharPrinter.h"

#include "runtime/Mem.h"
#include "runtime/textio/NumberText.h"
#include "runtime/textio/PrinterTexts.h"

namespace {

constexpr uint32_t defaultRadix = 10;
constexpr uint32_t defaultWidth = 1;
constexpr char defaultFill = '0';
constexpr char defaultGroupSeparator = '.';
constexpr char textFill = ' ';
constexpr uint32_t pointerDigits = 8;
constexpr char formFeedByte = 12;

// Gathers the characters of one item so that the writer sees few writes.
class ItemOutput {
public:
    explicit ItemOutput(CharWriter* writer)
        : m_writer(writer)
    {
    }
    ~ItemOutput() { flush(); }
    ItemOutput(ItemOutput const&) = delete;
    ItemOutput& operator=(ItemOutput const&) = delete;

    void put(char character)
    {
        if (m_used == sizeof m_buffer)
            flush();
        m_buffer[m_used++] = character;
    }

    void put(char const* characters, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            put(characters[i]);
    }

    void repeat(char character, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            put(character);
    }

    void text(Ref<String> const& text)
    {
        flush();
        m_writer->write(text);
    }

    // Characters without a 0 byte, in one write of their own.
    void whole(char const* characters, uint32_t count)
    {
        Ref<String> piece = String::create(characters, 0, count);
        if (piece)
            text(piece);
        else
            put(characters, count);
    }

    void flush()
    {
        if (m_used == 0)
            return;
        // A String made from characters ends at a 0 byte, so a fill of 0 goes byte by byte.
        Ref<String> piece;
        if (Mem::find8(m_buffer, m_used, 0) == m_used)
            piece = String::create(m_buffer, 0, m_used);
        if (piece) {
            m_writer->write(piece);
        } else {
            for (uint32_t i = 0; i < m_used; ++i)
                m_writer->put(m_buffer[i]);
        }
        m_used = 0;
    }

private:
    CharWriter* m_writer;
    char m_buffer[128];
    uint32_t m_used = 0;
};

uint32_t textLength(char const* text)
{
    return Mem::find8(text, 0xFFFFFFFFu, 0);
}

}

CharPrinter::CharPrinter()
    : CharPrinter(Ref<CharWriter>())
{
}

CharPrinter::CharPrinter(Ref<CharWriter> const& writer)
    : m_writer(writer)
{
    // Not resetFormat: a Ref to the object under construction would free it.
    restoreDefaults();
}

CharPrinter::~CharPrinter() = default;

Ref<CharPrinter> CharPrinter::create(Ref<CharWriter> writer)
{
    return Ref<CharPrinter>(new CharPrinter(writer));
}

Ref<CharPrinter> CharPrinter::self()
{
    return Ref<CharPrinter>(this);
}

Ref<CharPrinter> CharPrinter::operator<<(char const* text)
{
    if (!text) {
        PrinterTexts const* texts = PrinterTexts::get();
        if (!texts)
            return finishItem();
        return printText(nullptr, texts->null.get(), texts->null->length(), true);
    }
    return printText(text, nullptr, textLength(text), true);
}

Ref<CharPrinter> CharPrinter::operator<<(void const* pointer)
{
    return printAddress(pointer);
}

Ref<CharPrinter> CharPrinter::operator<<(Ref<RefCount> object)
{
    Ref<Object> whole = object ? object->obj() : Ref<Object>();
    object.release();
    return printAddress(whole.get());
}

Ref<CharPrinter> CharPrinter::operator<<(Ref<Printable> item)
{
    if (!item)
        return operator<<(static_cast<char const*>(nullptr));
    item->printOn(self());
    item.release();
    return finishItem();
}

Ref<CharPrinter> CharPrinter::operator<<(Ref<String> text)
{
    if (!text)
        return operator<<(static_cast<char const*>(nullptr));
    return printText(nullptr, text.get(), text->length(), true);
}

Ref<CharPrinter> CharPrinter::operator<<(int64_t value)
{
    return printInteger(static_cast<uint64_t>(value), 64, true);
}

Ref<CharPrinter> CharPrinter::operator<<(uint64_t value)
{
    return printInteger(value, 64, false);
}

Ref<CharPrinter> CharPrinter::operator<<(int32_t value)
{
    return printInteger(static_cast<uint32_t>(value), 32, true);
}

Ref<CharPrinter> CharPrinter::operator<<(uint32_t value)
{
    return printInteger(value, 32, false);
}

Ref<CharPrinter> CharPrinter::operator<<(int16_t value)
{
    return printInteger(static_cast<uint32_t>(static_cast<int32_t>(value)), 32, true);
}

Ref<CharPrinter> CharPrinter::operator<<(uint16_t value)
{
    return printInteger(value, 32, false);
}

Ref<CharPrinter> CharPrinter::operator<<(int8_t value)
{
    return printInteger(static_cast<uint32_t>(static_cast<int32_t>(value)), 32, true);
}

Ref<CharPrinter> CharPrinter::operator<<(uint8_t value)
{
    return printInteger(value, 32, false);
}

Ref<CharPrinter> CharPrinter::operator<<(bool value)
{
    PrinterTexts const* texts = PrinterTexts::get();
    if (!texts)
        return finishItem();
    String* text = value ? texts->trueText.get() : texts->falseText.get();
    return printText(nullptr, text, text->length(), false);
}

Ref<CharPrinter> CharPrinter::operator<<(char character)
{
    if (m_writer)
        m_writer->put(character);
    return finishItem();
}

Ref<CharPrinter> CharPrinter::width(uint32_t width)
{
    m_width = width;
    return self();
}

Ref<CharPrinter> CharPrinter::fill(uint32_t width, char fill)
{
    m_width = width;
    m_fill = fill;
    m_fillSet = 1;
    return self();
}

Ref<CharPrinter> CharPrinter::maxWidth(uint32_t maxWidth)
{
    m_maxWidth = maxWidth;
    return self();
}

Ref<CharPrinter> CharPrinter::radix(uint32_t radix)
{
    m_radix = radix;
    return self();
}

Ref<CharPrinter> CharPrinter::dec()
{
    return radix(10);
}

Ref<CharPrinter> CharPrinter::hex()
{
    return radix(16);
}

Ref<CharPrinter> CharPrinter::bin()
{
    return radix(2);
}

Ref<CharPrinter> CharPrinter::group(uint32_t size, char separator)
{
    m_groupSize = size;
    m_groupSeparator = separator;
    return self();
}

Ref<CharPrinter> CharPrinter::plus()
{
    m_showPlus = 1;
    return self();
}

Ref<CharPrinter> CharPrinter::endl()
{
    if (m_writer)
        m_writer->newline();
    return finishItem();
}

Ref<CharPrinter> CharPrinter::formFeed()
{
    if (m_writer)
        m_writer->put(formFeedByte);
    return finishItem();
}

Ref<CharPrinter> CharPrinter::finishItem()
{
    return resetFormat();
}

Ref<CharPrinter> CharPrinter::resetFormat()
{
    restoreDefaults();
    return self();
}

void CharPrinter::restoreDefaults()
{
    m_showPlus = 0;
    m_radix = defaultRadix;
    m_width = defaultWidth;
    m_maxWidth = noMaxWidth;
    m_fill = defaultFill;
    m_groupSeparator = defaultGroupSeparator;
    m_groupSize = 0;
    m_fillSet = 0;
}

Ref<CharPrinter> CharPrinter::printInteger(uint64_t bits, uint32_t bitWidth, bool isSigned)
{
    if (!m_writer || !NumberText::isRadix(m_radix))
        return finishItem();

    // The top bit of the widened value decides the sign.
    bool topBit = (bits >> (bitWidth - 1)) & 1;
    uint64_t magnitude = bits;
    char sign = 0;
    if (topBit && isSigned) {
        sign = '-';
        magnitude = bitWidth == 64 ? 0 - bits : uint64_t(0u - uint32_t(bits));
    } else if (!topBit && m_showPlus) {
        sign = '+';
    }

    char digits[NumberText::maxDigitText];
    char* end = digits + sizeof digits;
    uint32_t digitCount = NumberText::writeDigits(magnitude, m_radix, m_groupSize, m_groupSeparator, end);
    uint32_t needed = digitCount + (sign ? 1 : 0);

    {
        ItemOutput output(m_writer.get());
        if (m_maxWidth != 0 && needed > m_maxWidth) {
            // The number does not fit: only the overflow marks, so the limit holds.
            output.repeat('#', m_maxWidth);
        } else {
            uint32_t padding = m_width > needed ? m_width - needed : 0;
            if (m_fill == '0') {
                if (sign)
                    output.put(sign);
                output.repeat(m_fill, padding);
            } else {
                output.repeat(m_fill, padding);
                if (sign)
                    output.put(sign);
            }
            output.put(end - digitCount, digitCount);
        }
    }
    return finishItem();
}

Ref<CharPrinter> CharPrinter::printAddress(void const* address)
{
    if (!m_writer)
        return finishItem();
    if (!address) {
        PrinterTexts const* texts = PrinterTexts::get();
        if (texts)
            m_writer->write(texts->nullPointer);
        return finishItem();
    }
    char digits[NumberText::maxDigitText];
    char* end = digits + sizeof digits;
    uint32_t digitCount = NumberText::writeDigits(reinterpret_cast<uintptr_t>(address), 16, 0, 0, end);
    {
        ItemOutput output(m_writer.get());
        output.repeat(m_fill, pointerDigits - digitCount);
        output.put(end - digitCount, digitCount);
    }
    return finishItem();
}

Ref<CharPrinter> CharPrinter::printText(char const* characters, String* text, uint32_t length, bool limited)
{
    if (!m_writer)
        return finishItem();
    char fill = m_fillSet ? m_fill : textFill;
    uint32_t limit = m_maxWidth > m_width ? m_maxWidth : m_width;
    {
        ItemOutput output(m_writer.get());
        if (limited && length > limit) {
            if (limit > 3) {
                if (characters)
                    output.put(characters, limit - 3);
                else
                    output.text(text->sub(0, limit - 3));
                output.repeat('.', 3);
            } else {
                output.repeat('.', limit);
            }
        } else {
            if (characters)
                output.whole(characters, length);
            else
                output.text(Ref<String>(text));
            if (m_width > length)
                output.repeat(fill, m_width - length);
        }
    }
    return finishItem();
}
