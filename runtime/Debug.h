#pragma once

#include "runtime/OscoreApi.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// The kernel's debug text output.
class OSCORE_API Debug {
public:
    // One stream for the process, made on first use; it has no state, so the
    // writes of several threads may interleave.
    static Ref<OutStrm> out();

    // One line of text on that stream, with its line end.
    static void line(char const* text)
    {
        uint32_t length = 0;
        while (text[length])
            ++length;
        if (Ref<OutStrm> stream = out()) {
            stream->write(text, length);
            stream->write("\r\n", 2);
        }
    }
};
