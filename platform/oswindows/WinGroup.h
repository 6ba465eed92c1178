#pragma once

#include "platform/oswindows/OswindowsApi.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class Mon;
class Sem;

// The windows of one process and the queue of their messages. Other images call
// these by slot, so their order is fixed.
class OSWINDOWS_API WinGroup : public Object {
public:
    static constexpr uint32_t capacity = 256;

    // Empty when memory is short.
    static Ref<WinGroup> create();

    ~WinGroup() override;

    // Takes the oldest message; false (the record left alone) when none is waiting.
    virtual bool receive(WinMessage* message);
    // Blocks until a message is waiting.
    virtual void wait();
    // While on, mouse messages of the group's windows come with window 0 in screen
    // coordinates, and so do those over no window; only the windows shown since the
    // grab went on (the grabber's own pop-ups) still hear the pointer themselves.
    virtual void grabMouse(bool on);
    // While on, key messages come with window 0.
    virtual void grabKeyboard(bool on);
    // While on, the group hears of windows shown, hidden and brought to the front.
    virtual void reportWinStates(bool on);

    // The window manager's side. A full queue drops the new message.
    void post(WinMessage const& message);
    bool mouseGrabbed() const { return m_mouseGrab; }
    // Counts the times the mouse grab went on; 0 before the first.
    uint32_t mouseGrabRound() const { return m_mouseGrabRound; }
    bool keyboardGrabbed() const { return m_keyboardGrab; }
    bool reportsWinStates() const { return m_reportStates; }
    uint32_t waiting() const;

private:
    WinGroup(Ref<Mon> lock, Ref<Sem> arrived);

    Ref<Mon> m_lock;
    Ref<Sem> m_arrived;
    WinMessage m_queue[capacity];
    uint32_t m_first = 0;
    uint32_t m_count = 0;
    bool m_mouseGrab = false;
    uint32_t m_mouseGrabRound = 0;
    bool m_keyboardGrab = false;
    bool m_reportStates = false;
};
