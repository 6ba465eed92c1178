#pragma once

#include "copyengine/Log.h"

#include <cstdint>

// Whole lines in the engine log (levels from LogLevel), for the engine's own code.

// The text alone.
inline void logText(uint32_t level, char const* text)
{
    Ref<CharPrinter> line = Log::instance()->line(level);
    if (!line)
        return;
    line << text;
    line->endl();
}

// The text followed by the value in hex.
inline void logHex(uint32_t level, char const* text, uint64_t value)
{
    Ref<CharPrinter> line = Log::instance()->line(level);
    if (!line)
        return;
    (line << text)->hex() << value;
    line->endl();
}

// The text, the first block in hex and " Number of blocks: " with the count in hex.
inline void logBlocks(uint32_t level, char const* text, uint32_t first, uint32_t count)
{
    Ref<CharPrinter> line = Log::instance()->line(level);
    if (!line)
        return;
    (line << text)->hex() << first;
    (line << " Number of blocks: ")->hex() << count;
    line->endl();
}
