/*
 * Delivers key events from a script and then from the host's ring through one readEvent. The
 * create function looks up the ring function by name when asked to and hands both sources to the
 * keyboard object. Each call tries the script first; once no number is left the script is
 * released, and later calls go straight to the ring.
 */
#include "platform/osterminal/TerminalKeyboard.h"

#include "platform/hostcall/HostCall.h"
#include "platform/hostcall/HostFunction.h"

namespace {

class ScriptedKeyboard final : public TerminalKeyboard {
public:
    ScriptedKeyboard(Ref<InStrm> const& script, HostCall::GetKeyboardEvent ring)
        : m_script(script)
        , m_ring(ring)
    {
    }

    bool readEvent(KeyEvent* event) override
    {
        if (!event)
            return false;
        uint32_t code = 0;
        if (nextScriptCode(&code)) {
            *event = KeyEvent { KeyEvent::pressed, 0, code };
            return true;
        }
        if (!m_ring)
            return false;
        HostCall::KeyEvent raw = {};
        m_ring(&raw);
        // The ring carries the system's key codes, which are the terminal's own.
        *event = KeyEvent { raw.pressed ? KeyEvent::pressed : KeyEvent::released, raw.character, raw.code };
        return true;
    }

private:
    // The next decimal number of the script; anything that is no digit separates.
    bool nextScriptCode(uint32_t* code)
    {
        if (!m_script)
            return false;
        bool any = false;
        uint32_t value = 0;
        char c = 0;
        // Each number also uses up the separator after it: "13 27" gives 13, then 27, which the
        // end of the stream completes, and the next call finds none.
        while (m_script->read(&c, 1) == 1) {
            if (c >= '0' && c <= '9') {
                any = true;
                // A number past 32 bits stays at the largest code.
                uint32_t const digit = uint32_t(c - '0');
                // Tested before multiplying, which could wrap: 429496729 followed by 5 still fits,
                // followed by 6 it becomes 0xFFFFFFFF.
                value = value > (0xFFFFFFFFu - digit) / 10 ? 0xFFFFFFFFu : value * 10 + digit;
            } else if (any) {
                break;
            }
        }
        if (!any) {
            m_script.release();
            return false;
        }
        *code = value;
        return true;
    }

    Ref<InStrm> m_script;
    HostCall::GetKeyboardEvent m_ring;
};

}

Ref<TerminalKeyboard> TerminalKeyboard::create(Ref<InStrm> keyScript, bool withHostRing)
{
    auto const ring = withHostRing ? HostCall::hostFunction<HostCall::GetKeyboardEvent>("getKeyboardEvent") : nullptr;
    return Ref<TerminalKeyboard>(new ScriptedKeyboard(keyScript, ring));
}

TerminalKeyboard::~TerminalKeyboard() = default;
