// Reads a key script of arbitrary bytes: every event is a press of a code made
// of the script's digits, and the events end.
#include "platform/osterminal/TerminalKeyboard.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FakeKernel::start();
    std::string const script(reinterpret_cast<char const*>(data), size);
    uint32_t const chunk = size ? uint32_t(data[0] % 7) + 1 : 1;
    Ref<TerminalKeyboard> keyboard = TerminalKeyboard::create(Ref<InStrm>(BytesInStrm::create(script, chunk)), false);
    size_t digits = 0;
    for (char c : script)
        digits += c >= '0' && c <= '9';
    KeyEvent event {};
    size_t events = 0;
    while (keyboard->readEvent(&event)) {
        if (event.kind != KeyEvent::pressed || ++events > digits)
            std::abort();
    }
    if (keyboard->readEvent(&event))
        std::abort();
    return 0;
}
