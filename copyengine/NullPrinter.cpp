#include "copyengine/NullPrinter.h"

NullPrinter::~NullPrinter() = default;

Ref<CharPrinter> NullPrinter::create()
{
    // A printer without a writer has nowhere to print.
    return Ref<CharPrinter>(new NullPrinter());
}
