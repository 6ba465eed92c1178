/*
 * Writes one line per call to standard output. Each function asks StdIO for the printer anew and
 * does nothing when there is none, so a message can be dropped without the caller being told.
 */
#include "loader/common/LoaderLog.h"

#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace LoaderLog {

void trace(char const* module, uint32_t line)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        (printer << module << " : " << line)->endl();
}

void text(char const* text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        (printer << text)->endl();
}

void text(char const* label, Ref<String> const& value)
{
    // A null value prints as an empty string, so the label still appears.
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        (printer << label << (value ? value : String::create()))->endl();
}

void hex(char const* label, uint32_t value)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        ((printer << label)->hex() << value)->endl();
}

void dec(char const* label, uint32_t value)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        (printer << label << value)->endl();
}

}
