#include "platform/oswindows/WinGroup.h"

#include "runtime/Mon.h"
#include "runtime/Sem.h"

Ref<WinGroup> WinGroup::create()
{
    Ref<Mon> lock = Mon::create();
    Ref<Sem> arrived = Sem::create(0);
    if (!lock || !arrived)
        return Ref<WinGroup>();
    return Ref<WinGroup>(new WinGroup(static_cast<Ref<Mon>&&>(lock), static_cast<Ref<Sem>&&>(arrived)));
}

WinGroup::WinGroup(Ref<Mon> lock, Ref<Sem> arrived)
    : m_lock(static_cast<Ref<Mon>&&>(lock))
    , m_arrived(static_cast<Ref<Sem>&&>(arrived))
{
}

WinGroup::~WinGroup() = default;

bool WinGroup::receive(WinMessage* message)
{
    m_lock->lock();
    bool const found = m_count > 0;
    if (found) {
        *message = m_queue[m_first];
        m_first = (m_first + 1) % capacity;
        --m_count;
    }
    m_lock->unlock();
    return found;
}

void WinGroup::wait()
{
    // The semaphore may count more signals than messages remain; each wake checks again.
    while (waiting() == 0)
        m_arrived->wait();
}

void WinGroup::grabMouse(bool on)
{
    if (on && !m_mouseGrab)
        ++m_mouseGrabRound;
    m_mouseGrab = on;
}

void WinGroup::grabKeyboard(bool on)
{
    m_keyboardGrab = on;
}

void WinGroup::reportWinStates(bool on)
{
    m_reportStates = on;
}

void WinGroup::post(WinMessage const& message)
{
    m_lock->lock();
    bool const taken = m_count < capacity;
    if (taken) {
        m_queue[(m_first + m_count) % capacity] = message;
        ++m_count;
    }
    m_lock->unlock();
    if (taken)
        m_arrived->signal();
}

uint32_t WinGroup::waiting() const
{
    m_lock->lock();
    uint32_t const count = m_count;
    m_lock->unlock();
    return count;
}
