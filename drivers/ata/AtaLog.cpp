#include "drivers/ata/AtaLog.h"

#include "drivers/ata/AtaDefs.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace AtaLog {

namespace {

constexpr uint32_t wordsPerLine = 8;
constexpr uint32_t hexDigits = 4;

char shown(uint8_t byte)
{
    return byte < 0x20 ? '.' : char(byte);
}

}

void dump(uint16_t const* words)
{
    Ref<CharPrinter> out = StdIO::linePrinter();
    if (!out)
        return;
    for (uint32_t row = 0; row < IdentifyWord::count; row += wordsPerLine) {
        for (uint32_t i = 0; i < wordsPerLine; ++i)
            (out->hex()->width(hexDigits) << uint32_t(words[row + i])) << ' ';
        out << "  ";
        for (uint32_t i = 0; i < wordsPerLine; ++i)
            (out << shown(uint8_t(words[row + i] >> 8))) << shown(uint8_t(words[row + i]));
        out->endl();
    }
}

}
