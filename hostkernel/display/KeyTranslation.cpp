#include "hostkernel/display/KeyTranslation.h"

#include "platform/hostcall/HostCall.h"

namespace KeyTranslation {

namespace {

struct SharedScan {
    uint8_t scan;
    uint8_t numberPadCode;
    uint8_t otherCode;
};

constexpr SharedScan sharedScans[] = {
    { 53, 90, 66 }, { 55, 91, 76 }, { 69, 78, 89 },  { 71, 93, 80 },  { 72, 94, 85 },  { 73, 95, 81 },  { 75, 97, 86 },
    { 76, 98, 0 },  { 77, 99, 88 }, { 79, 100, 83 }, { 80, 101, 87 }, { 81, 102, 84 }, { 82, 104, 79 }, { 83, 105, 82 },
};

// Scan code to key code for every other scan code (0: no code).
constexpr uint8_t plainCodes[128] = {
    /*   0 */ 0,  1,  15, 16, 17, 18, 19, 20, 21, 22,
    /*  10 */ 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    /*  20 */ 33, 34, 35, 36, 37, 38, 39, 40, 41, 68,
    /*  30 */ 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
    /*  40 */ 53, 14, 55, 54, 57, 58, 59, 60, 61, 62,
    /*  50 */ 63, 64, 65, 0,  67, 0,  70, 71, 42, 2,
    /*  60 */ 3,  4,  5,  6,  7,  8,  9,  10, 11, 0,
    /*  70 */ 77, 0,  0,  0,  92, 0,  0,  0,  96, 0,
    /*  80 */ 0,  0,  0,  0,  0,  0,  56, 12, 13, 0,
    /*  90 */ 0,  69, 73, 74, 0,  0,  0,  0,  0,  0,
};

// The key a scan code not shared with the number pad stands for.
constexpr uint32_t otherKey(uint32_t scan)
{
    for (SharedScan const& shared : sharedScans) {
        if (shared.scan == scan)
            return shared.otherCode;
    }
    return scan < sizeof plainCodes ? plainCodes[scan] : 0;
}

// The codes the programs name are the ones the keys give here.
static_assert(otherKey(1) == HostCall::keyCode::escape, "Escape");
static_assert(otherKey(28) == HostCall::keyCode::enter, "Enter");
static_assert(otherKey(72) == HostCall::keyCode::up, "up arrow");
static_assert(otherKey(80) == HostCall::keyCode::down, "down arrow");

struct UsageEntry {
    uint8_t usage;
    uint8_t scan;
    Meaning meaning;
};

// USB usages 4 (A) to 101 (application key), then the modifiers 224-231.
constexpr uint8_t lettersToScan[26] = { 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44 };

constexpr UsageEntry otherUsages[] = {
    { 40, 28, Meaning::other }, // Enter
    { 41, 1, Meaning::other }, // Escape
    { 42, 14, Meaning::other }, // Backspace
    { 43, 15, Meaning::other }, // Tab
    { 44, 57, Meaning::other }, // Space
    { 45, 12, Meaning::other }, // -
    { 46, 13, Meaning::other }, // =
    { 47, 26, Meaning::other }, // [
    { 48, 27, Meaning::other }, // ]
    { 49, 43, Meaning::other }, // backslash
    { 50, 43, Meaning::other }, // the non-US # key
    { 51, 39, Meaning::other }, // ;
    { 52, 40, Meaning::other }, // '
    { 53, 41, Meaning::other }, // `
    { 54, 51, Meaning::other }, // ,
    { 55, 52, Meaning::other }, // .
    { 56, 53, Meaning::other }, // /
    { 57, 58, Meaning::other }, // Caps Lock
    { 68, 87, Meaning::other }, // F11
    { 69, 88, Meaning::other }, // F12
    { 70, 55, Meaning::other }, // Print Screen
    { 71, 70, Meaning::other }, // Scroll Lock
    { 72, 69, Meaning::always }, // Pause
    { 73, 82, Meaning::other }, // Insert
    { 74, 71, Meaning::other }, // Home
    { 75, 73, Meaning::other }, // Page Up
    { 76, 83, Meaning::other }, // Delete
    { 77, 79, Meaning::other }, // End
    { 78, 81, Meaning::other }, // Page Down
    { 79, 77, Meaning::other }, // Right
    { 80, 75, Meaning::other }, // Left
    { 81, 80, Meaning::other }, // Down
    { 82, 72, Meaning::other }, // Up
    { 83, 69, Meaning::other }, // Num Lock
    { 84, 53, Meaning::always }, // number-pad /
    { 85, 55, Meaning::always }, // number-pad *
    { 86, 74, Meaning::other }, // number-pad -
    { 87, 78, Meaning::other }, // number-pad +
    { 88, 28, Meaning::other }, // number-pad Enter
    { 89, 79, Meaning::numberPad }, // number-pad 1 .. 9, 0, decimal point
    { 90, 80, Meaning::numberPad }, { 91, 81, Meaning::numberPad }, { 92, 75, Meaning::numberPad },
    { 93, 76, Meaning::numberPad }, { 94, 77, Meaning::numberPad }, { 95, 71, Meaning::numberPad },
    { 96, 72, Meaning::numberPad }, { 97, 73, Meaning::numberPad }, { 98, 82, Meaning::numberPad },
    { 99, 83, Meaning::numberPad }, { 100, 86, Meaning::other }, // the non-US backslash key
    { 101, 93, Meaning::other }, // application
    { 224, 29, Meaning::other }, // left Ctrl
    { 225, 42, Meaning::other }, // left Shift
    { 226, 56, Meaning::other }, // left Alt
    { 227, 91, Meaning::other }, // left system key
    { 228, 29, Meaning::other }, // right Ctrl
    { 229, 54, Meaning::other }, // right Shift
    { 230, 56, Meaning::other }, // right Alt
    { 231, 92, Meaning::other }, // right system key
};

}

uint32_t keyCode(uint32_t scan, bool numberPadMeaning)
{
    for (SharedScan const& shared : sharedScans) {
        if (shared.scan == scan)
            return numberPadMeaning ? shared.numberPadCode : shared.otherCode;
    }
    return scan < sizeof plainCodes ? plainCodes[scan] : 0;
}

UsageScan usageScan(uint32_t usage)
{
    if (usage >= 4 && usage <= 29)
        return { lettersToScan[usage - 4], Meaning::other };
    if (usage >= 30 && usage <= 39) // 1 .. 9, 0
        return { uint8_t(usage - 28), Meaning::other };
    if (usage >= 58 && usage <= 67) // F1 .. F10
        return { uint8_t(usage + 1), Meaning::other };
    for (UsageEntry const& entry : otherUsages) {
        if (entry.usage == usage)
            return { entry.scan, entry.meaning };
    }
    return { 0, Meaning::other };
}

uint32_t usageKeyCode(uint32_t usage, bool numLock)
{
    UsageScan const key = usageScan(usage);
    bool const numberPad = key.meaning == Meaning::always || (key.meaning == Meaning::numberPad && numLock);
    return key.scan ? keyCode(key.scan, numberPad) : 0;
}

}
