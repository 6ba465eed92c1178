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

// Waits for each event of one ring in turn and hands it to the window manager.
template <class Event, void (WinDesk::*deliver)(Event const&)> class RingReader final : public Exec {
public:
    using Next = void (*)(Event* event);
    explicit RingReader(Next next)
        : m_next(next)
    {
    }
    void run() override
    {
        for (;;) {
            Event event = {};
            m_next(&event);
            (WinDesk::instance().*deliver)(event);
        }
    }

private:
    Next m_next;
};

using KeyReader = RingReader<HostCall::KeyEvent, &WinDesk::key>;
using MouseReader = RingReader<HostCall::MouseEvent, &WinDesk::mouse>;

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
