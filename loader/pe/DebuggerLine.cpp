/*
 * Builds the line character by character in the caller's buffer, without a formatting library.
 */
#include "loader/pe/DebuggerLine.h"

uint32_t debuggerLine(char* line, char const* name, uint32_t loadAddress, uint32_t imageBase)
{
    uint32_t length = 0;
    auto put = [&](char character) { line[length++] = character; };
    for (char const* text = "add-symbol-file "; *text; ++text)
        put(*text);
    for (uint32_t i = 0; name[i] && i < debuggerLineNameMaximum; ++i)
        put(name[i]);
    put(' ');
    put('-');
    put('o');
    put(' ');
    // Kept as a magnitude with a separate sign: base 0x10000000 loaded at 0x0FFFE000 gives
    // -0x2000.
    uint32_t offset = loadAddress - imageBase;
    if (loadAddress < imageBase) {
        put('-');
        offset = imageBase - loadAddress;
    }
    put('0');
    put('x');
    // Skips leading zero digits but stops at the last one, so offset 0 prints as 0x0.
    int shift = 28;
    while (shift > 0 && ((offset >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        put("0123456789abcdef"[(offset >> shift) & 0xF]);
    line[length] = 0;
    return length;
}
