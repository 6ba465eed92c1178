#include "platform/loaderproto/LoaderLog.h"

#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace LoaderLog {

namespace {

// Every process of the system shares the debug stream on the host: a line goes
// out as one text, so that lines of other processes cannot land inside it.
void emit(Ref<String> const& line)
{
    Ref<CharPrinter> printer = StdIO::stdOutPrinter();
    if (printer && line)
        printer << line->append("\r\n");
}

Ref<String> labelled(char const* label, Ref<String> const& value)
{
    Ref<String> line = String::create(label);
    return line && value ? line->append(value) : line;
}

}

void trace(char const* module, uint32_t line)
{
    Ref<String> text = String::create(module);
    if (text)
        emit(text->append(" : ")->append(StrConv::str(line)));
}

void text(char const* text)
{
    emit(String::create(text));
}

void text(char const* label, Ref<String> const& value)
{
    emit(labelled(label, value));
}

void hex(char const* label, uint32_t value)
{
    emit(labelled(label, StrConv::str(value, 16)));
}

void dec(char const* label, uint32_t value)
{
    emit(labelled(label, StrConv::str(value)));
}

}
