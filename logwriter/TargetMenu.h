#pragma once

#include "platform/hostcall/HostCall.h"
#include "platform/osterminal/TerminalKeyboard.h"
#include "platform/osterminal/TerminalScreen.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"
#include "runtime/textio/CharPrinter.h"

#include <cstdint>

// The removable media the log writer offers, as texts "kind::label::device"
// (kind "f" a floppy, "d" a disk), and the full-screen menu that picks one.
class TargetMenu {
public:
    using TargetList = TList<Ref<String>>;

    // Key codes the menu reacts to.
    static constexpr uint32_t escapeKey = HostCall::keyCode::escape;
    static constexpr uint32_t enterKey = HostCall::keyCode::enter;
    static constexpr uint32_t keypadEnterKey = HostCall::keyCode::keypadEnter;
    static constexpr uint32_t upKey = HostCall::keyCode::up;
    static constexpr uint32_t downKey = HostCall::keyCode::down;

    TargetMenu(Ref<TerminalScreen> const& screen, Ref<CharPrinter> const& printer,
               Ref<TerminalKeyboard> const& keyboard);

    // Probes the legacy floppy, the USB floppies and the USB disks by name, and
    // with hostDrives the host's drives that the user gave it ("W32_PHYS_BD" + n;
    // a drive of 2880 blocks of 512 bytes is offered as a floppy). Every device
    // opened is closed again; the list keeps the texts. Empty only when memory is
    // short.
    static Ref<TargetList> buildTargetList(bool hostDrives);
    // Shows the list and answers the index chosen, or -1 when the user aborts or
    // no key can come any more.
    int32_t runTargetMenu(TargetList const& targets);
    void drawTargetMenu(TargetList const& targets, uint32_t selected);

    // The pieces of text between the separators; with a limit, the piece after
    // the limit-th separator holds the rest. Empty pieces stay.
    static Ref<TargetList> splitString(Ref<String> const& text, char const* separator, uint32_t limit);

private:
    Ref<TerminalScreen> m_screen;
    Ref<CharPrinter> m_printer;
    Ref<TerminalKeyboard> m_keyboard;
};
