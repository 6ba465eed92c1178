#pragma once

// The system's key codes. A key is known by its PC scan code (set 1); a few scan
// codes stand for two keys, a number-pad one and another, and the caller says
// which meaning holds. Keyboards report USB usage numbers (the viewer's library
// uses the same numbers), which usageScan turns into the scan code and the rule
// that picks the meaning. No library headers here: the host and the viewer share it.

#include <cstdint>

namespace KeyTranslation {

enum class Meaning : uint8_t {
    other, // never the number-pad meaning
    numberPad, // the number-pad meaning only while Num Lock is on
    always, // always the number-pad meaning (divide, multiply, Pause)
};

struct UsageScan {
    uint8_t scan; // 0: a key without a code
    Meaning meaning;
};

// The key code of scan code s; numberPadMeaning picks between the two keys that
// share one of the scan codes 53, 55, 69, 71-73, 75-77, 79-83. 0 for unknown codes.
uint32_t keyCode(uint32_t scan, bool numberPadMeaning);

// The scan code of a USB keyboard usage, {0, other} for usages without one.
UsageScan usageScan(uint32_t usage);

// The key code of a USB keyboard usage with Num Lock on or off.
uint32_t usageKeyCode(uint32_t usage, bool numLock);

}
