// Feeds QEMU's side of the qtest connection to the line parsers. The first byte
// picks the parser: with its top bit the interrupt line's, else the answer's for a
// read of a width (none, byte, word, dword); the rest is the line. What an answer
// parse accepts is "OK" alone or a value that fits the width; what an interrupt
// parse accepts names one of the lines.
#include "hardware/qemu/InterruptLines.h"
#include "hardware/qemu/QtestAnswer.h"
#include "testsupport/FuzzInput.h"

#include <cassert>
#include <cstring>

using namespace HostKernel;

namespace {

constexpr uint8_t interruptPick = 0x80;

void answer(char const* text, size_t length, uint32_t width)
{
    uint32_t value = 0;
    if (!parseQtestAnswer(text, length, width, value)) {
        assert(value == 0);
        return;
    }
    assert(length >= 2 && std::memcmp(text, "OK", 2) == 0);
    if (width == QtestAnswerWidth::none)
        assert(length == 2 && value == 0);
    else
        assert(width == QtestAnswerWidth::dword || value < (1u << (8 * width)));
}

void interrupt(char const* text, size_t length)
{
    bool raise = false;
    uint32_t line = 0;
    if (parseQtestInterrupt(text, length, InterruptLines::count, raise, line))
        assert(isQtestInterrupt(text, length) && line < InterruptLines::count);
    else
        assert(!raise && line == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    constexpr uint32_t widths[] = { QtestAnswerWidth::none, QtestAnswerWidth::byte, QtestAnswerWidth::word,
                                    QtestAnswerWidth::dword };
    TestKit::FuzzInput input(data, size);
    uint8_t pick = 0;
    if (!input.value(pick))
        return 0;
    char const* const text = reinterpret_cast<char const*>(data + 1);
    if (pick & interruptPick)
        interrupt(text, size - 1);
    else
        answer(text, size - 1, widths[pick % (sizeof widths / sizeof widths[0])]);
    return 0;
}
