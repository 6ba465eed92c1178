#include "gui/base/Messenger.h"

#include "gui/base/App.h"
#include "gui/base/DisplayEv.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyGrabber.h"
#include "gui/base/MouseGrabber.h"
#include "gui/base/WinManEvMgr.h"
#include "gui/base/WinStateEv.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/Exec.h"

namespace {

Messenger* s_messenger = nullptr;

class MessengerThread : public Exec {
public:
    explicit MessengerThread(Messenger* messenger)
        : m_messenger(messenger)
    {
    }
    void run() override
    {
        for (;;)
            m_messenger->serveOne();
    }

private:
    Messenger* m_messenger;
};

// The window manager names buttons by bits; the toolkit's events number them
// from the primary button: left 0, right 1, middle 2. A drag, which carries every
// button held, names the first of them.
uint32_t buttonNumber(uint32_t bits)
{
    if (bits & WinButton::left)
        return 0;
    if (bits & WinButton::right)
        return 1;
    return (bits & WinButton::middle) ? 2 : 0;
}

Ref<Event> frameEvent(WinMessage const& m)
{
    Point const pos(m.x, m.y);
    Point const motion(m.dx, m.dy);
    switch (m.kind) {
    case WinMessageKind::mousePress:
        return Ref<Event>(new MouseEv(MouseEv::press, pos, motion, buttonNumber(m.button), m.timestamp));
    case WinMessageKind::mouseRelease:
        return Ref<Event>(new MouseEv(MouseEv::release, pos, motion, buttonNumber(m.button), m.timestamp));
    case WinMessageKind::pointerEntered:
        return Ref<Event>(new MouseEv(MouseEv::entered, m.timestamp));
    case WinMessageKind::pointerLeft:
        return Ref<Event>(new MouseEv(MouseEv::left, m.timestamp));
    case WinMessageKind::mouseDrag:
        return Ref<Event>(new MouseEv(MouseEv::drag, pos, motion, buttonNumber(m.button), m.timestamp));
    case 6:
        return Ref<Event>(new MouseEv(MouseEv::move, pos, motion, m.timestamp));
    case 7:
        return Ref<Event>(new KeyEv(KeyEv::press, m.key, m.keyFlags, static_cast<char>(m.character), m.timestamp));
    case 8:
        return Ref<Event>(new KeyEv(KeyEv::release, m.key, m.keyFlags, static_cast<char>(m.character), m.timestamp));
    default:
        return Ref<Event>();
    }
}

// Window event kind for a message kind; none for the others.
bool windowKind(uint32_t kind, uint32_t* out)
{
    switch (kind) {
    case 10:
        *out = WindowEv::activated;
        return true;
    case 11:
        *out = WindowEv::deactivated;
        return true;
    case 13:
        *out = WindowEv::resizeRequest;
        return true;
    case 14:
        *out = WindowEv::none;
        return true;
    case 15:
        *out = WindowEv::exposed;
        return true;
    case 16:
        *out = WindowEv::closeRequest;
        return true;
    default:
        return false;
    }
}

// Input and reports for no frame of this process go to the process-wide channels.
void deliverUnaddressed(WinMessage const& m)
{
    Point const pos(m.x, m.y);
    Point const motion(m.dx, m.dy);
    switch (m.kind) {
    case 17:
        WinManEvMgr::onWinState()->fire(Ref<Event>(new WinStateEv(0, m.window)));
        break;
    case 18:
        WinManEvMgr::onWinState()->fire(Ref<Event>(new WinStateEv(1, m.window)));
        break;
    case 12:
        WinManEvMgr::onWinState()->fire(Ref<Event>(new WinStateEv(2, m.window)));
        break;
    case 7:
        KeyGrabber::onPress()->fire(
            Ref<Event>(new KeyEv(KeyEv::press, m.key, m.keyFlags, static_cast<char>(m.character), m.timestamp)));
        break;
    case 8:
        KeyGrabber::onRelease()->fire(
            Ref<Event>(new KeyEv(KeyEv::release, m.key, m.keyFlags, static_cast<char>(m.character), m.timestamp)));
        break;
    case WinMessageKind::mousePress:
        MouseGrabber::onPress()->fire(
            Ref<Event>(new MouseEv(MouseEv::press, pos, motion, buttonNumber(m.button), m.timestamp)));
        break;
    case WinMessageKind::mouseRelease:
        MouseGrabber::onRelease()->fire(
            Ref<Event>(new MouseEv(MouseEv::release, pos, motion, buttonNumber(m.button), m.timestamp)));
        break;
    case 6:
        MouseGrabber::onMove()->fire(
            Ref<Event>(new MouseEv(MouseEv::move, pos, motion, buttonNumber(m.button), m.timestamp)));
        break;
    case WinMessageKind::mouseDrag:
        MouseGrabber::onDrag()->fire(
            Ref<Event>(new MouseEv(MouseEv::drag, pos, motion, buttonNumber(m.button), m.timestamp)));
        break;
    case 19:
        WinManEvMgr::onDisplayChange()->fire(Ref<Event>(new DisplayEv()));
        break;
    default:
        break;
    }
}

}

Messenger* Messenger::get()
{
    if (!s_messenger) {
        Ref<WinGroup> group = WinGroup::create();
        Ref<Sem> done = Sem::create(0);
        if (!group || !done)
            return nullptr;
        s_messenger = new Messenger(group, done);
        s_messenger->incRef(); // kept for the life of the process
    }
    return s_messenger;
}

Ref<WinGroup> Messenger::sharedGroup()
{
    Messenger* messenger = get();
    return messenger ? messenger->winGroup() : Ref<WinGroup>();
}

Messenger::Messenger(Ref<WinGroup> group, Ref<Sem> done)
    : m_done(done)
    , m_group(group)
{
}

Messenger::~Messenger() = default;

void Messenger::startThread()
{
    if (m_thread)
        return;
    m_thread = Thd::create(Ref<Exec>(new MessengerThread(this)), 8, 16000, String::create("guibase.messenger"));
    if (m_thread)
        m_thread->start();
}

void Messenger::serveOne()
{
    m_group->wait();
    m_idle = false;
    if (Ref<App> app = App::getApp())
        app->wakeUp();
    m_done->wait();
}

void Messenger::pump(App* app)
{
    WinMessage message;
    if (m_group->receive(&message)) {
        Ref<Frame> frame;
        if (message.window != 0 && app)
            frame = app->getFrame(message.window);
        if (frame) {
            uint32_t kind = 0;
            if (windowKind(message.kind, &kind)) {
                frame->impl()->windowEvent(WindowEv(kind, Dim(message.width, message.height)));
            } else if (Ref<Event> event = frameEvent(message)) {
                frame->input(Ref<Object>(), event);
            }
        } else
            deliverUnaddressed(message);
    }
    m_idle = true;
    m_done->signal();
}
