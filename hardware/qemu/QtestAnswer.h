#pragma once

// QEMU's lines on the qtest connection, read strictly. The answer to one command:
// "OK" alone for a command that reads nothing, "OK 0x" and one hexadecimal value
// within the access's width for a port or memory read (QEMU writes a read's value
// with more digits than the width needs, memory reads always with sixteen: the
// value counts, not the digits). Between answers, an intercepted interrupt input:
// "IRQ raise N" or "IRQ lower N", N in decimal.

#include <cstddef>
#include <cstdint>

namespace HostKernel {

namespace QtestAnswerWidth {
enum : uint32_t {
    none = 0, // no value: the answer is "OK"
    byte = 1,
    word = 2,
    dword = 4,
};
}

// True when the length bytes of text are such an answer for a read of width bytes
// (QtestAnswerWidth::none: no read); value gets the read's value (0 for none).
bool parseQtestAnswer(char const* text, size_t length, uint32_t width, uint32_t& value);

// True for a line that starts as an interrupt line ("IRQ ").
bool isQtestInterrupt(char const* text, size_t length);
// True for the start of a line that may still turn out an interrupt line: one that
// starts as one, or a beginning of "IRQ ".
bool mayBeQtestInterrupt(char const* text, size_t length);
// True when the line is exactly an interrupt line for one of lineCount inputs:
// raise tells whether it is raised, line which.
bool parseQtestInterrupt(char const* text, size_t length, uint32_t lineCount, bool& raise, uint32_t& line);

}
