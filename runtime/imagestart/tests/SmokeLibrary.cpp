#include "runtime/imagestart/tests/SmokeLibrary.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {
struct Constructed {
    int value;
    Constructed()
        : value(42)
    {
    }
};
Constructed constructed; // set by a static constructor, read by the program
}

int smokeAdd(int a, int b)
{
    return a + b;
}

SmokeCounter::SmokeCounter()
    : m_value(0)
{
}

int SmokeCounter::step()
{
    return 1;
}

// 64-bit division pulls in libgcc.
int SmokeCounter::advance(unsigned long long by)
{
    m_value += static_cast<int>(by / 3u) + step();
    return m_value;
}

int SmokeCounter::value() const
{
    return m_value;
}

int smokeConstructedValue()
{
    return constructed.value;
}

extern "C" int imageMain(void*, unsigned, void*)
{
    return 1;
}
