#pragma once

#include "platform/osterminal/OsterminalApi.h"
#include "platform/osterminal/TerminalKeyboard.h"
#include "platform/osterminal/TerminalScreen.h"
#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

// A text terminal: a screen of character cells and the keyboard that feeds it.
// Other images call these by slot, so their order is fixed.
class OSTERMINAL_API TerminalMan : public Object {
public:
    // The system's terminal: drawn in the host's video memory when the host has
    // one, its lines also written to the debug output; keys from the boot
    // medium's file "terminal.keys" (key codes in decimal) while it lasts, then
    // from the host's keyboard ring. The four flags are the caller's wishes for
    // screen, keyboard, colours and cursor; this terminal always offers all four.
    // Empty when no memory is left.
    static Ref<TerminalMan> create(bool screen, bool keyboard, bool colors, bool cursor);
    // A terminal without video memory: its lines go to output, its keys come from
    // the script alone (either may be empty).
    static Ref<TerminalMan> createHeadless(Ref<OutStrm> output, Ref<InStrm> keyScript);

    ~TerminalMan() override;

    virtual Ref<TerminalKeyboard> keyboard() = 0;
    virtual Ref<TerminalScreen> screen() = 0;

protected:
    TerminalMan() = default;
};
