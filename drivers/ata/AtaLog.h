#pragma once

#include <cstdint>

// The ATA services' own lines of their logs (the rest: drivers/common/DriverLog.h).
namespace AtaLog {
// 256 words, eight a line: each in four hex digits and a blank, then two blanks
// and the words' bytes as characters (high byte first, control bytes as ".").
void dump(uint16_t const* words);
}
