#include "platform/oswindows/InputService.h"

#include "platform/hostcall/HostFunction.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/Exec.h"
#include "runtime/String.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t priority = 9;
constexpr uint32_t stackBytes = 16000;

bool g_started = false;
// The threads run for the life of the process.
Ref<Thd> g_keyThread;
Ref<Thd> g_mouseThread;

class KeyReader final : public Exec {
public:
    explicit KeyReader(HostCall::GetKeyboardEvent next)
        : m_next(next)
    {
    }
    void run() override
    {
        for (;;) {
            HostCall::KeyEvent event = {};
            m_next(&event);
            WinDesk::instance().key(event);
        }
    }

private:
    HostCall::GetKeyboardEvent m_next;
};

class MouseReader final : public Exec {
public:
    explicit MouseReader(HostCall::GetMouseEvent next)
        : m_next(next)
    {
    }
    void run() override
    {
        for (;;) {
            HostCall::MouseEvent event = {};
            m_next(&event);
            WinDesk::instance().mouse(event);
        }
    }

private:
    HostCall::GetMouseEvent m_next;
};

Ref<Thd> launch(Ref<Exec> body, char const* name)
{
    Ref<Thd> const thread = Thd::create(body, priority, stackBytes, String::create(name));
    if (thread)
        thread->start();
    return thread;
}

}

namespace InputService {

void start()
{
    if (g_started)
        return;
    g_started = true;
    auto const nextKey = HostCall::hostFunction<HostCall::GetKeyboardEvent>("getKeyboardEvent");
    auto const nextMouse = HostCall::hostFunction<HostCall::GetMouseEvent>("getMouseEvent");
    if (nextKey)
        g_keyThread = launch(Ref<Exec>(new KeyReader(nextKey)), "oswindows.keys");
    if (nextMouse)
        g_mouseThread = launch(Ref<Exec>(new MouseReader(nextMouse)), "oswindows.mouse");
}

}
