#pragma once

#include "platform/osterminal/OsterminalApi.h"
#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// One keyboard event of the terminal.
struct KeyEvent {
    static constexpr uint8_t pressed = 1;
    static constexpr uint8_t released = 0;

    uint8_t kind;
    uint8_t character; // 0 when the key gives none
    uint32_t code;
};

// The terminal's keyboard: the events of a key script first (key codes in
// decimal, separated by white space, each a press), then, when it has one, the
// host's keyboard ring. Other images call these by slot, so their order is fixed.
class OSTERMINAL_API TerminalKeyboard : public Object {
public:
    // withHostRing: read the host's ring once the script is used up.
    static Ref<TerminalKeyboard> create(Ref<InStrm> keyScript, bool withHostRing);

    ~TerminalKeyboard() override;

    // The next event, waiting for one from the host's ring; false when no event
    // can come any more (the script is used up and there is no ring).
    virtual bool readEvent(KeyEvent* event) = 0;

protected:
    TerminalKeyboard() = default;
};
