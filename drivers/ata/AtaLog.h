#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Lines of the service's log (its standard output).
namespace AtaLog {
void line(char const* text);
void hex(char const* lead, uint32_t value);
void flag(char const* lead, bool value);
void text(char const* lead, Ref<String> const& value);
// 256 words, eight a line: each in four hex digits and a blank, then two blanks
// and the words' bytes as characters (high byte first, control bytes as ".").
void dump(uint16_t const* words);
}
