#pragma once

#include "platform/hostcall/HostCall.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgraphics/GfxConnection.h"
#include "platform/osgraphics/Image.h"
#include "platform/oswindows/PointerShapes.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/Ref.h"

#include <cstdint>

class Mon;
class Win;
class WinGroup;

// The process's window manager: the windows in stacking order, the keyboard
// focus, the pointer, and the routing of input to the windows' groups. A press
// brings the window under the pointer to the front and gives it the keyboard; a
// drag with the middle button moves the window it began on. While a button is
// held, the window it was pressed on gets all mouse messages.
class WinDesk {
public:
    static constexpr uint32_t maxWindows = 64;

    // Made on first use (the first window); false from ready() when memory was short.
    static WinDesk& instance();
    bool ready() const { return bool(m_lock); }

    // The server's screen size, 640 x 480 when it does not say.
    Dim screenSize();
    Point pointer();
    uint32_t buttons() const { return m_buttons; }

    // The windows alive now.
    uint32_t count();
    // Windows register on creation and leave on destruction; false when full.
    bool add(Win* window);
    void remove(Win* window);
    uint32_t nextId() { return ++m_lastId; }
    void raise(Win* window);
    void lower(Win* window);
    void shown(Win* window, bool on);
    // A new position or area; the server's exposures reach the windows.
    void place(Win* window, Point position, Ref<Region> const& region);
    // The pointer's shape over the window; shown at once when the pointer is over it.
    void setCursor(Win* window, uint32_t shape);

    // Input from the host, already in the system's key positions and button bits.
    // A press of a key that is down already (the keyboard repeats it while held)
    // carries WinKeyFlag::repeat.
    void key(HostCall::KeyEvent const& event);
    void mouse(HostCall::MouseEvent const& event);

private:
    WinDesk();

    void lock();
    void unlock();
    uint32_t indexOf(Win* window) const;
    void restackLocked(Win* window, bool front);
    void syncStacking();
    void postExposures();
    void focusLocked(Win* window);
    void reportState(Win* window, uint32_t kind);
    Win* windowAt(Point screen) const;
    // Where the keys go once the focused window is hidden or closed: the window
    // focused last before it that is still shown, else the highest shown one.
    Win* nextFocus(Win* leaving) const;
    void forgetFocus(Win* window);
    // True when the window's group grabs the mouse away from it: the windows shown
    // while the grab is on are the grabber's own and keep their input, so that the
    // rows of an open pop-up can be clicked while presses elsewhere reach the grab.
    bool grabbedAway(Win* window) const;
    // Enter and leave carry no position; the others carry window coordinates, or
    // screen ones when the group grabs the mouse away or no window is under the pointer.
    void deliverMouse(Win* window, WinMessage message, bool positioned);
    void deliverToGrabs(WinMessage message, bool mouse);
    void moveWindowLocked(Win* window, Point to);
    // The server shows the pointer from the first mouse input on: the shape of
    // the window it is over (the one holding the mouse while a button is held).
    void showPointerLocked(Win* over, bool moved);
    // The window whose pointer shape shows: the one holding the mouse, else the one under the pointer.
    Win* pointerWindowLocked() const;
    // Notes the key's new state; true when a press finds it down already.
    bool keyRepeats(uint32_t code, bool pressed);

    Ref<Mon> m_lock;
    Ref<GfxConnection> m_connection;
    Win* m_windows[maxWindows] = {}; // bottom first
    uint32_t m_count = 0;
    uint32_t m_lastId = 0;
    Win* m_focus = nullptr;
    // The windows focused before, the latest last (raw pointers, dropped on remove).
    static constexpr uint32_t focusHistorySize = 16;
    Win* m_focusHistory[focusHistorySize] = {};
    uint32_t m_focusHistoryCount = 0;
    Win* m_hovered = nullptr;
    Win* m_capture = nullptr;
    Win* m_moving = nullptr;
    Point m_pointer;
    bool m_pointerPlaced = false;
    // The shape the server shows, noShape before the first mouse input.
    static constexpr uint32_t noShape = 0xFFFFFFFF;
    uint32_t m_shapeShown = noShape;
    Ref<Image> m_shapeImages[PointerShapes::count];
    uint32_t m_buttons = 0;
    // The keys down now, a bit each by key code; codes past the set are never repeats.
    static constexpr uint32_t trackedKeys = 256;
    uint32_t m_keysDown[trackedKeys / 32] = {};
    Dim m_screen;
    bool m_screenKnown = false;
};
