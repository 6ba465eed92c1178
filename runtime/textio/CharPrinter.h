#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"
#include "runtime/String.h"
#include "runtime/textio/CharWriter.h"
#include "runtime/textio/OstextioApi.h"
#include "runtime/textio/Printable.h"

#include <cstdint>
#include <type_traits>

// Formats numbers, texts and values onto a CharWriter. The format (radix, width,
// fill, limit, grouping, plus sign) applies to the next printed item only: every
// item ends with finishItem, which restores the defaults. Every operation answers
// the printer itself, so calls chain:
//
//     (printer->hex() << 255 << " bytes")->endl();   // "FF bytes\r\n"
//
// Numbers: with fill '0' the sign comes first and the zeros follow, with any
// other fill the padding comes first; a number longer than maxWidth prints as
// maxWidth '#' characters. Texts are padded on the right (with a
// blank unless a fill was set) and cut to the larger of width and maxWidth,
// ending in three dots. Other images call these by slot, and classes of other
// images derive from it, so the order of the operations is fixed.
class OSTEXTIO_API CharPrinter : public Object {
public:
    // Format state at its defaults; empty Ref when memory is short.
    static Ref<CharPrinter> create(Ref<CharWriter> writer);

    ~CharPrinter() override;

    virtual Ref<CharPrinter> operator<<(char const* text); // a null text prints null
    virtual Ref<CharPrinter> operator<<(void const* pointer); // 8 hex digits; null prints "    null"
    virtual Ref<CharPrinter> operator<<(Ref<RefCount> object); // the object's address, as a pointer
    virtual Ref<CharPrinter> operator<<(Ref<Printable> item);
    virtual Ref<CharPrinter> operator<<(Ref<String> text);
    virtual Ref<CharPrinter> operator<<(int64_t value);
    virtual Ref<CharPrinter> operator<<(uint64_t value);
    virtual Ref<CharPrinter> operator<<(int32_t value);
    virtual Ref<CharPrinter> operator<<(uint32_t value);
    virtual Ref<CharPrinter> operator<<(int16_t value);
    virtual Ref<CharPrinter> operator<<(uint16_t value);
    virtual Ref<CharPrinter> operator<<(int8_t value); // as a number
    virtual Ref<CharPrinter> operator<<(uint8_t value); // as a number
    virtual Ref<CharPrinter> operator<<(bool value);
    virtual Ref<CharPrinter> operator<<(char character);
    virtual Ref<CharPrinter> width(uint32_t width);
    virtual Ref<CharPrinter> fill(uint32_t width, char fill);
    virtual Ref<CharPrinter> maxWidth(uint32_t maxWidth);
    virtual Ref<CharPrinter> radix(uint32_t radix);
    virtual Ref<CharPrinter> dec();
    virtual Ref<CharPrinter> hex();
    virtual Ref<CharPrinter> bin();
    virtual Ref<CharPrinter> group(uint32_t size, char separator);
    virtual Ref<CharPrinter> plus();
    virtual Ref<CharPrinter> endl(); // "\r\n"
    virtual Ref<CharPrinter> formFeed(); // the byte 12
    virtual Ref<CharPrinter> finishItem();
    virtual Ref<CharPrinter> resetFormat();

    static constexpr uint32_t noMaxWidth = 0xFFFFFFFFu;

protected:
    // For derived printers that handle the output themselves: no writer, so the
    // operations above print nothing.
    CharPrinter();
    explicit CharPrinter(Ref<CharWriter> const& writer);

private:
    Ref<CharPrinter> self();
    void restoreDefaults();
    Ref<CharPrinter> printInteger(uint64_t bits, uint32_t bitWidth, bool isSigned);
    Ref<CharPrinter> printAddress(void const* address);
    // The text is either `characters` or `text` (one of them), `length` long.
    Ref<CharPrinter> printText(char const* characters, String* text, uint32_t length, bool limited);

    Ref<CharWriter> m_writer;
    uint32_t m_showPlus;
    uint32_t m_radix;
    uint32_t m_width;
    uint32_t m_maxWidth;
    char m_fill;
    char m_groupSeparator;
    uint32_t m_groupSize;
    uint8_t m_fillSet;
};

// Chaining on the Ref that every operation answers.
template <class T> inline Ref<CharPrinter> operator<<(Ref<CharPrinter> const& printer, T const& item)
{
    return printer->operator<<(item);
}

// A Ref to any class prints as a text, a printable or an object address,
// whichever it is.
template <class U> inline Ref<CharPrinter> operator<<(Ref<CharPrinter> const& printer, Ref<U> const& item)
{
    if constexpr (std::is_base_of<String, U>::value)
        return printer->operator<<(Ref<String>(item));
    else if constexpr (std::is_base_of<Printable, U>::value)
        return printer->operator<<(Ref<Printable>(item));
    else
        return printer->operator<<(Ref<RefCount>(item));
}
