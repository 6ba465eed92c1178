#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/OstextioApi.h"

#include <cstdint>

// Conversion between text and numbers. A digit is 0-9, a-f or A-F and must be
// below the radix (2 to 16). The out-value is written only on success; an empty
// text gives 0, an absent one (empty Ref) fails.
class OSTEXTIO_API StrConv {
public:
    // The whole text as an unsigned number; false on any other character or when
    // the value passes 0xFFFFFFFF.
    static bool num(Ref<String> text, uint32_t* value, uint32_t radix);
    // Radix from a prefix 0X (16), 0O (8) or 0B (2), in any case; else decimal.
    static bool num(Ref<String> text, uint32_t* value);
    // A leading minus sign makes the value negative; -2147483648 to 2147483647.
    static bool num(Ref<String> text, int32_t* value, uint32_t radix);
    static bool num(Ref<String> text, int32_t* value);

    // The digits of the value (0-9, A-F), no sign, prefix or padding; the same
    // text for the same number in every program. Empty Ref for a radix outside
    // 2 to 16 or when memory is short.
    static Ref<String> str(uint32_t value);
    static Ref<String> str(uint32_t value, uint32_t radix);
};
