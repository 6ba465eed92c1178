#pragma once

// What the logs boot test and its program agree on: the log the program writes,
// and the limited log it fills past its limit.

#include <cstdint>

namespace LogsCheck {

constexpr char const* logName = "logcheck.log";
constexpr char const* logLines = "first line\r\nsecond line\r\n";
constexpr char const* limitedName = "limited.log";
constexpr uint32_t limitedBytes = 100;
// The program writes this many lines "line N" to the limited log.
constexpr uint32_t limitedLines = 50;

}
