#include "runtime/imagestart/ImageEntry.h"
#include "runtime/imagestart/tests/SmokeLibrary.h"

namespace {
class TwoStep : public SmokeCounter {
public:
    int step() override { return 2; }
};

struct Table {
    unsigned char bytes[300];
};

Table copyOf(Table const& table)
{
    Table copy = table; // large copies become memcpy calls
    return copy;
}
}

extern "C" int imageMain(void*, unsigned, void*)
{
    TwoStep counter;
    Table table {};
    table.bytes[7] = 5;
    Table copy = copyOf(table);
    return smokeAdd(counter.advance(9), copy.bytes[7]) + smokeConstructedValue();
}
