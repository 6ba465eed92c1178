// Feeds a settings image to the layer's image check and, when it passes, to
// the decoding of the stored settings: every value taken stays within what
// the adapter's records hold, and an image for another target count changes
// nothing.
//
// Input: u8 (bit 0: a narrow adapter of 8 targets, bit 1: the own id is
// known, bit 2: the last word is made the sum of the others, so that any
// words reach the decoding), then the image's words, low byte first (missing bytes read 0xFF, as
// an erased memory does; at most 32 words are taken).
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Scan.h"

#include "runtime/tests/support/FakeKernel.h"
#include <cstdlib>
#include <cstring>

using namespace U320;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The layer's waits read the clock, which moves on at every read.
    static FakeKernelStarted kernel(FakeKernelStarted::fuzzStepMs);
    if (size < 1)
        return 0;
    uint8_t const options = data[0];
    uint8_t bytes[2 * settingsImageWords];
    std::memset(bytes, 0xFF, sizeof bytes);
    std::memcpy(bytes, data + 1, size - 1 < sizeof bytes ? size - 1 : sizeof bytes);
    uint16_t words[settingsImageWords];
    for (uint32_t i = 0; i < settingsImageWords; ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (options & 4) {
        uint16_t sum = 0;
        for (uint32_t i = 0; i < settingsChecksumWord; ++i)
            sum = static_cast<uint16_t>(sum + words[i]);
        words[settingsChecksumWord] = sum;
    }
    if (!eepromImageValid(words))
        return 0;

    static HwContext hw;
    static HwContext before;
    hw = {};
    hw.targetCount = (options & 1) ? 8 : 16;
    hw.ownId = 7;
    before = hw;
    uint32_t const applied = applySettings(hw, words, options & 2);
    if (applied != 0) {
        require(std::memcmp(&hw, &before, sizeof hw) == 0);
        return 0;
    }
    require(hw.ownId < targetsMax);
    if (options & 2)
        require(hw.ownId == 7);
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSettings const& s = hw.targets[t];
        for (uint8_t selector : s.selector)
            require(selector < settingsSets);
    }
    return 0;
}
