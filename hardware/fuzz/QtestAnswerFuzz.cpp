// Feeds QEMU's side of the qtest connection to the answer parser: the first byte
// picks the read's width (none, byte, word, dword), the rest is the answer line.
// What it accepts is "OK" alone, or a value that fits the width.
#include "hardware/qemu/QtestAnswer.h"
#include "testsupport/FuzzInput.h"

#include <cassert>
#include <cstring>

using namespace HostKernel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    constexpr uint32_t widths[] = { QtestAnswerWidth::none, QtestAnswerWidth::byte, QtestAnswerWidth::word,
                                    QtestAnswerWidth::dword };
    TestKit::FuzzInput input(data, size);
    uint8_t pick = 0;
    if (!input.value(pick))
        return 0;
    uint32_t const width = widths[pick % (sizeof widths / sizeof widths[0])];
    char const* const answer = reinterpret_cast<char const*>(data + 1);
    size_t const length = size - 1;
    uint32_t value = 0;
    if (!parseQtestAnswer(answer, length, width, value)) {
        assert(value == 0);
        return 0;
    }
    assert(length >= 2 && std::memcmp(answer, "OK", 2) == 0);
    if (width == QtestAnswerWidth::none)
        assert(length == 2 && value == 0);
    else
        assert(width == QtestAnswerWidth::dword || value < (1u << (8 * width)));
    return 0;
}
