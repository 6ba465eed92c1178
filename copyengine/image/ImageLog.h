#pragma once

#include "copyengine/Log.h"
#include "runtime/Ref.h"
#include "runtime/textio/CharPrinter.h"

#include <cstdint>

// The image code's lines in the engine log.
namespace ImageLog {

constexpr uint32_t info = LogLevel::Info;
constexpr uint32_t error = LogLevel::Error;
constexpr uint32_t warning = LogLevel::Warning;

// The printer of a new line at that level (a dropping one above the log's level).
Ref<CharPrinter> line(uint32_t level);
// One whole line of text.
void write(uint32_t level, char const* text);
// An error line; answers false, for a load that stops there.
bool fail(char const* text);

}
