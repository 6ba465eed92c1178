#pragma once

// Log lines of the loader service, the start-up stub and the client library,
// through the process's standard printer (which the loader's processes point
// at the debug stream). Trace lines are a module name, " : " and a source line.

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

namespace LoaderLog {

void trace(char const* module, uint32_t line);
void text(char const* text);
void text(char const* label, Ref<String> const& value);
void hex(char const* label, uint32_t value);
void dec(char const* label, uint32_t value);

}

#define LOADER_TRACE(module) LoaderLog::trace(module, __LINE__)
