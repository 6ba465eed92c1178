#include "drivers/common/DriverLog.h"

#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace DriverLog {

void line(char const* text)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << text)->endl();
}

void hex(char const* lead, uint32_t value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        ((out << lead)->hex() << value)->endl();
}

void number(char const* lead, uint32_t value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead << value)->endl();
}

void flag(char const* lead, bool value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead << value)->endl();
}

void text(char const* lead, Ref<String> const& value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead << value)->endl();
}

void fields(char const* lead, std::initializer_list<Field> values)
{
    Ref<CharPrinter> out = StdIO::linePrinter();
    if (!out)
        return;
    out = out << lead;
    for (Field const& field : values)
        out = (out << field.name)->hex() << field.value;
    out->endl();
}

}
