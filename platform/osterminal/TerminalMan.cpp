/*
 * Joins a screen and a keyboard into one terminal, for the system or headless. Both create
 * functions choose the sources of the two parts and pass them to make, which returns an empty
 * reference unless both exist. The terminal holds its parts and hands out the same two each time.
 */
#include "platform/osterminal/TerminalMan.h"

#include "runtime/Debug.h"
#include "runtime/EmbFile.h"
#include "runtime/String.h"

namespace {

constexpr char const* keyScriptName = "terminal.keys";

class Terminal final : public TerminalMan {
public:
    Terminal(Ref<TerminalScreen> const& screen, Ref<TerminalKeyboard> const& keyboard)
        : m_screen(screen)
        , m_keyboard(keyboard)
    {
    }

    Ref<TerminalKeyboard> keyboard() override { return m_keyboard; }
    Ref<TerminalScreen> screen() override { return m_screen; }

private:
    Ref<TerminalScreen> m_screen;
    Ref<TerminalKeyboard> m_keyboard;
};

Ref<TerminalMan> make(Ref<TerminalScreen> const& screen, Ref<TerminalKeyboard> const& keyboard)
{
    if (!screen || !keyboard)
        return Ref<TerminalMan>();
    return Ref<TerminalMan>(new Terminal(screen, keyboard));
}

}

Ref<TerminalMan> TerminalMan::create(bool, bool, bool, bool)
{
    Ref<InStrm> script(EmbFile::open(String::create(keyScriptName)));
    // An empty script is allowed: the keyboard then reads the ring from the start.
    return make(TerminalScreen::create(Debug::out(), true), TerminalKeyboard::create(script, true));
}

Ref<TerminalMan> TerminalMan::createHeadless(Ref<OutStrm> output, Ref<InStrm> keyScript)
{
    return make(TerminalScreen::create(output, false), TerminalKeyboard::create(keyScript, false));
}

TerminalMan::~TerminalMan() = default;
