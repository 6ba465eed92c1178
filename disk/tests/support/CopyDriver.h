#pragma once

// What the copy drivers run by the benchmarks in bench/ share: log lines to
// standard error, number arguments and opening the source and target images.

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/OutStrm.h"

#include <cstdint>
#include <string>

namespace CopyDriver {

class ErrorOutStrm final : public OutStrm {
public:
    uint32_t write(void const* source, uint32_t count) override;
};

// False unless the whole text is a number (decimal, 0x hexadecimal or 0 octal)
// that fits 32 bits.
bool number(char const* text, uint32_t& value);

// Opens both image files; false, with "PROGRAM: cannot open PATH" on standard
// error for the first that failed, unless both opened.
bool openImages(char const* program, std::string const (&paths)[2], bool direct, Ref<ImageFileBlockDev>& source,
                Ref<ImageFileBlockDev>& target);

}
