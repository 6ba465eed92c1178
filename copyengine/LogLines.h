#pragma once

#include "copyengine/Log.h"

#include <cstdint>

// The engine's own code writes its lines in the engine log (levels from
// LogLevel) through these.

// The printer of a new line at that level, for the caller to end with endl(); one
// that prints nothing above the log's level.
inline Ref<CharPrinter> logLine(uint32_t level)
{
    return Log::instance()->line(level);
}

// The text alone.
inline void logText(uint32_t level, char const* text)
{
    Ref<CharPrinter> line = logLine(level);
    if (!line)
        return;
    line << text;
    line->endl();
}

// The text followed by the value in hex.
inline void logHex(uint32_t level, char const* text, uint64_t value)
{
    Ref<CharPrinter> line = logLine(level);
    if (!line)
        return;
    (line << text)->hex() << value;
    line->endl();
}

// The text, the first block in hex and " Number of blocks: " with the count in hex.
inline void logBlocks(uint32_t level, char const* text, uint32_t first, uint32_t count)
{
    Ref<CharPrinter> line = logLine(level);
    if (!line)
        return;
    (line << text)->hex() << first;
    (line << " Number of blocks: ")->hex() << count;
    line->endl();
}

// An error line of the text; answers false, for a load that stops there.
inline bool logFail(char const* text)
{
    logText(LogLevel::Error, text);
    return false;
}
