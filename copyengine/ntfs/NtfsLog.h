#pragma once

// Log lines of the NTFS code.

#include "copyengine/Log.h"

#include <cstdint>

namespace ntfslog {

inline void text(uint32_t level, char const* text)
{
    auto line = Log::instance()->line(level);
    line << text;
    line->endl();
}

inline void hex(uint32_t level, char const* text, uint64_t value)
{
    auto line = Log::instance()->line(level);
    (line << text)->hex() << value;
    line->endl();
}

}
