#include "BootOutput.h"

#include "runtime/Debug.h"

namespace BootOutput {

namespace {

uint32_t passedCount = 0;
uint32_t failedCount = 0;

uint32_t length(char const* text)
{
    uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

void decimal(uint32_t value)
{
    char digits[12];
    uint32_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    char out[12];
    for (uint32_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
    text(out);
}

}

void text(char const* line)
{
    Debug::out()->write(line, length(line));
}

void number(uint32_t value)
{
    char out[11] = { '0', 'x' };
    for (int i = 0; i < 8; ++i)
        out[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
    out[10] = 0;
    text(out);
}

void check(bool passed, char const* name)
{
    ++(passed ? passedCount : failedCount);
    text(passed ? "ok " : "FAILED ");
    text(name);
    text("\n");
}

void summary()
{
    decimal(passedCount);
    text(" passed, ");
    decimal(failedCount);
    text(" failed\n");
}

uint32_t failures()
{
    return failedCount;
}

}
