#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Lines of a driver service's log (its standard output).
namespace DriverLog {
void line(char const* text);
void hex(char const* lead, uint32_t value);
void flag(char const* lead, bool value);
void text(char const* lead, Ref<String> const& value);
}
