#include "platform/oswindows/WinDesk.h"

#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "platform/oswindows/InputService.h"
#include "platform/oswindows/Win.h"
#include "platform/oswindows/WinGroup.h"
#include "runtime/Heap.h"
#include "runtime/Mon.h"
#include "runtime/Sys.h"

#include <new>

namespace {

constexpr uint32_t defaultWidth = 640;
constexpr uint32_t defaultHeight = 480;

WinDesk* g_desk = nullptr;

WinMessage stamped(uint32_t kind)
{
    WinMessage message;
    message.kind = kind;
    message.timestamp = Sys::info(0);
    return message;
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

}

WinDesk& WinDesk::instance()
{
    // The first window is made on the toolkit's application thread, before any input runs.
    if (!g_desk)
        g_desk = new WinDesk();
    return *g_desk;
}

WinDesk::WinDesk()
    : m_lock(Mon::create())
    , m_connection(GfxConnection::shared())
{
}

void WinDesk::lock()
{
    m_lock->lock();
}

void WinDesk::unlock()
{
    m_lock->unlock();
}

Dim WinDesk::screenSize()
{
    lock();
    if (!m_screenKnown) {
        Dim size(defaultWidth, defaultHeight);
        if (m_connection && m_connection->screenSize(&size) && size.width > 0 && size.height > 0)
            m_screenKnown = true;
        else
            size = Dim(defaultWidth, defaultHeight);
        m_screen = size;
    }
    Dim const size = m_screen;
    unlock();
    return size;
}

Point WinDesk::pointer()
{
    Dim const screen = screenSize();
    lock();
    if (!m_pointerPlaced) {
        // The pointer starts in the middle of the screen.
        m_pointer = Point(int32_t(screen.width / 2), int32_t(screen.height / 2));
        m_pointerPlaced = true;
    }
    Point const at = m_pointer;
    unlock();
    return at;
}

uint32_t WinDesk::count()
{
    lock();
    uint32_t const windows = m_count;
    unlock();
    return windows;
}

bool WinDesk::add(Win* window)
{
    lock();
    bool const room = m_count < maxWindows;
    if (room)
        m_windows[m_count++] = window;
    unlock();
    if (room)
        InputService::start();
    return room;
}

void WinDesk::remove(Win* window)
{
    lock();
    uint32_t const index = indexOf(window);
    if (index < m_count) {
        for (uint32_t i = index; i + 1 < m_count; ++i)
            m_windows[i] = m_windows[i + 1];
        --m_count;
    }
    forgetFocus(window);
    if (m_focus == window) {
        m_focus = nullptr;
        focusLocked(nextFocus(window));
    }
    if (m_hovered == window)
        m_hovered = nullptr;
    if (m_capture == window)
        m_capture = nullptr;
    if (m_moving == window)
        m_moving = nullptr;
    unlock();
}

uint32_t WinDesk::indexOf(Win* window) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_windows[i] == window)
            return i;
    }
    return m_count;
}

void WinDesk::raise(Win* window)
{
    lock();
    restackLocked(window, true);
    focusLocked(window);
    unlock();
}

void WinDesk::lower(Win* window)
{
    lock();
    restackLocked(window, false);
    unlock();
}

// Moves the window to the top (or bottom) of its layer: windows kept above stay above the rest.
void WinDesk::restackLocked(Win* window, bool front)
{
    uint32_t const index = indexOf(window);
    if (index >= m_count)
        return;
    for (uint32_t i = index; i + 1 < m_count; ++i)
        m_windows[i] = m_windows[i + 1];
    uint32_t const others = m_count - 1;
    uint32_t target = 0;
    if (front) {
        target = others;
        // Below the lowest window kept above: a later plain window (a pop-up)
        // may lie above those, and the raised one must not pass them on its way.
        if (!window->keptAbove()) {
            for (uint32_t i = 0; i < others; ++i) {
                if (m_windows[i]->keptAbove()) {
                    target = i;
                    break;
                }
            }
        }
    } else {
        while (window->keptAbove() && target < others && !m_windows[target]->keptAbove())
            ++target;
    }
    for (uint32_t i = others; i > target; --i)
        m_windows[i] = m_windows[i - 1];
    m_windows[target] = window;
    // A window already in its place keeps it: restacking the views anew would
    // expose the windows that overlap and have them drawn again.
    if (target != index)
        syncStacking();
    if (front && window->visible())
        reportState(window, WinMessageKind::windowRaised);
}

// Puts the server's views in the window order, bottom first, and hands out what became visible.
void WinDesk::syncStacking()
{
    if (!m_connection)
        return;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_windows[i]->viewHandle())
            m_connection->restackView(m_windows[i]->viewHandle(), 0);
    }
    postExposures();
}

void WinDesk::postExposures()
{
    if (!m_connection)
        return;
    uint32_t handles[maxWindows];
    uint32_t const count = m_connection->changedViews(handles, maxWindows);
    for (uint32_t i = 0; i < count && i < maxWindows; ++i) {
        for (uint32_t w = 0; w < m_count; ++w) {
            Win* const window = m_windows[w];
            if (window->viewHandle() != handles[i])
                continue;
            WinMessage message = stamped(WinMessageKind::exposed);
            message.window = window->id();
            window->group()->post(message);
        }
    }
}

void WinDesk::focusLocked(Win* window)
{
    if (m_focus == window)
        return;
    if (m_focus) {
        WinMessage message = stamped(WinMessageKind::deactivated);
        message.window = m_focus->id();
        m_focus->group()->post(message);
    }
    m_focus = window;
    if (window) {
        forgetFocus(window);
        if (m_focusHistoryCount == focusHistorySize) {
            for (uint32_t i = 1; i < focusHistorySize; ++i)
                m_focusHistory[i - 1] = m_focusHistory[i];
            --m_focusHistoryCount;
        }
        m_focusHistory[m_focusHistoryCount++] = window;
        WinMessage message = stamped(WinMessageKind::activated);
        message.window = window->id();
        window->group()->post(message);
    }
}

// State reports go to every group that asked for them, once each.
void WinDesk::reportState(Win* window, uint32_t kind)
{
    for (uint32_t i = 0; i < m_count; ++i) {
        WinGroup* const group = m_windows[i]->group().get();
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j)
            seen = m_windows[j]->group().get() == group;
        if (seen || !group->reportsWinStates())
            continue;
        WinMessage message = stamped(kind);
        message.window = window->id();
        group->post(message);
    }
}

void WinDesk::shown(Win* window, bool on)
{
    lock();
    window->setShown(on);
    WinGroup* const group = window->group().get();
    window->setShownInGrab(on && group->mouseGrabbed() ? group->mouseGrabRound() : 0);
    window->showView();
    // The keys go on to the window now on top, as the user sees it.
    if (!on && m_focus == window)
        focusLocked(nextFocus(window));
    if (!on && m_hovered == window)
        m_hovered = nullptr;
    // The pointer takes the look of the window it is over now, without waiting for it to move.
    if (m_shapeShown != noShape && !m_moving)
        showPointerLocked(pointerWindowLocked(), false);
    postExposures();
    reportState(window, on ? WinMessageKind::windowShown : WinMessageKind::windowHidden);
    unlock();
}

void WinDesk::place(Win* window, Point position, Ref<Region> const& region)
{
    lock();
    window->setPlacement(position, region);
    window->placeView();
    postExposures();
    unlock();
}

void WinDesk::setCursor(Win* window, uint32_t shape)
{
    lock();
    window->setShape(shape);
    if (m_shapeShown != noShape && window == pointerWindowLocked())
        showPointerLocked(window, false);
    unlock();
}

Win* WinDesk::pointerWindowLocked() const
{
    return m_capture ? m_capture : windowAt(m_pointer);
}

void WinDesk::showPointerLocked(Win* over, bool moved)
{
    if (!m_connection)
        return;
    uint32_t const wanted = over ? over->cursor() : uint32_t(PointerShapes::arrow);
    uint32_t const shape = wanted < PointerShapes::count ? wanted : uint32_t(PointerShapes::arrow);
    bool const first = m_shapeShown == noShape;
    if (shape != m_shapeShown) {
        Ref<Image>& image = m_shapeImages[shape];
        if (!image) {
            // Made on the heap: the input thread's stack is small.
            PointerShapes::Picture const picture = PointerShapes::picture(shape);
            auto* const pixels = static_cast<uint32_t*>(Heap::alloc(picture.size.width * picture.size.height * 4));
            Ref<BitmapFactoryInt> const factory = RemoteBitmapFactory::create(m_connection);
            if (pixels && factory) {
                PointerShapes::pixels(shape, pixels);
                image = factory->createImage(picture.size, pixels);
            }
            Heap::free(pixels);
        }
        // Without an image the server hides the pointer.
        m_connection->setCursorImage(image ? image->serverHandle() : 0, PointerShapes::picture(shape).hotSpot);
        m_shapeShown = shape;
    }
    if (moved || first)
        m_connection->moveCursor(m_pointer);
}

Win* WinDesk::windowAt(Point screen) const
{
    for (uint32_t i = m_count; i > 0; --i) {
        Win* const window = m_windows[i - 1];
        if (window->visible() && window->covers(screen))
            return window;
    }
    return nullptr;
}

Win* WinDesk::nextFocus(Win* leaving) const
{
    for (uint32_t i = m_focusHistoryCount; i > 0; --i) {
        Win* const window = m_focusHistory[i - 1];
        if (window != leaving && window->visible())
            return window;
    }
    for (uint32_t i = m_count; i > 0; --i) {
        if (m_windows[i - 1] != leaving && m_windows[i - 1]->visible())
            return m_windows[i - 1];
    }
    return nullptr;
}

void WinDesk::forgetFocus(Win* window)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_focusHistoryCount; ++i) {
        if (m_focusHistory[i] != window)
            m_focusHistory[kept++] = m_focusHistory[i];
    }
    m_focusHistoryCount = kept;
}

bool WinDesk::grabbedAway(Win* window) const
{
    WinGroup* const group = window->group().get();
    return group->mouseGrabbed() && window->shownInGrab() != group->mouseGrabRound();
}

void WinDesk::deliverMouse(Win* window, WinMessage message, bool positioned)
{
    if (!window) {
        deliverToGrabs(message, true);
        return;
    }
    if (!positioned) {
        message.x = message.y = 0;
        message.window = grabbedAway(window) ? 0 : window->id();
    } else if (grabbedAway(window)) {
        message.window = 0;
    } else {
        Point const at = window->position();
        message.window = window->id();
        message.x -= at.x;
        message.y -= at.y;
    }
    window->group()->post(message);
}

// Input that reaches no window goes, with window 0, to the groups that grab it.
void WinDesk::deliverToGrabs(WinMessage message, bool mouse)
{
    message.window = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        WinGroup* const group = m_windows[i]->group().get();
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j)
            seen = m_windows[j]->group().get() == group;
        if (!seen && (mouse ? group->mouseGrabbed() : group->keyboardGrabbed()))
            group->post(message);
    }
}

bool WinDesk::keyRepeats(uint32_t code, bool pressed)
{
    // Code 0 is a character of its own, which comes without a release.
    if (code == 0 || code >= trackedKeys)
        return false;
    uint32_t& word = m_keysDown[code / 32];
    uint32_t const bit = 1u << (code % 32);
    bool const wasDown = (word & bit) != 0;
    word = pressed ? word | bit : word & ~bit;
    return pressed && wasDown;
}

void WinDesk::key(HostCall::KeyEvent const& event)
{
    lock();
    WinMessage message = stamped(event.pressed ? WinMessageKind::keyPress : WinMessageKind::keyRelease);
    message.key = event.code;
    message.keyFlags = event.modifiers;
    if (keyRepeats(event.code, event.pressed != 0))
        message.keyFlags |= WinKeyFlag::repeat;
    message.character = event.character;
    if (m_focus) {
        if (!m_focus->group()->keyboardGrabbed())
            message.window = m_focus->id();
        m_focus->group()->post(message);
    } else {
        deliverToGrabs(message, false);
    }
    unlock();
}

void WinDesk::moveWindowLocked(Win* window, Point to)
{
    window->setPlacement(to, window->region());
    window->placeView();
    postExposures();
}

void WinDesk::mouse(HostCall::MouseEvent const& event)
{
    Dim const screen = screenSize();
    Point const before = pointer();
    lock();
    m_pointer = Point(clamp(before.x + event.dx, 0, int32_t(screen.width) - 1),
                      clamp(before.y + event.dy, 0, int32_t(screen.height) - 1));
    int32_t const dx = m_pointer.x - before.x;
    int32_t const dy = m_pointer.y - before.y;
    // Motion counts as a drag only for buttons held before this event.
    uint32_t const held = m_buttons;
    uint32_t const pressed = event.buttons & ~m_buttons;
    uint32_t const released = m_buttons & ~event.buttons;
    m_buttons = event.buttons;

    WinMessage base = stamped(0);
    base.x = m_pointer.x;
    base.y = m_pointer.y;
    base.dx = dx;
    base.dy = dy;

    if (m_moving) {
        if (dx != 0 || dy != 0) {
            Point const at = m_moving->position();
            moveWindowLocked(m_moving, Point(at.x + dx, at.y + dy));
        }
        showPointerLocked(m_moving, dx != 0 || dy != 0);
        if (released & WinButton::middle)
            m_moving = nullptr;
        unlock();
        return;
    }

    Win* const under = windowAt(m_pointer);
    if (!m_capture && under != m_hovered) {
        if (m_hovered) {
            deliverMouse(m_hovered, stamped(WinMessageKind::pointerLeft), false);
        }
        m_hovered = under;
        if (under) {
            deliverMouse(under, stamped(WinMessageKind::pointerEntered), false);
        }
    }
    showPointerLocked(m_capture ? m_capture : under, dx != 0 || dy != 0);

    if (dx != 0 || dy != 0) {
        WinMessage motion = base;
        motion.kind = held ? WinMessageKind::mouseDrag : WinMessageKind::mouseMove;
        motion.button = held;
        deliverMouse(m_capture ? m_capture : under, motion, true);
    }

    for (uint32_t bit = 1; bit <= WinButton::middle; bit <<= 1) {
        if (!(pressed & bit))
            continue;
        if (!m_capture && under) {
            restackLocked(under, true);
            focusLocked(under);
            if (bit == WinButton::middle) {
                m_moving = under;
                continue;
            }
            m_capture = under;
        }
        WinMessage press = base;
        press.kind = WinMessageKind::mousePress;
        press.button = bit;
        press.dx = press.dy = 0;
        deliverMouse(m_capture ? m_capture : under, press, true);
    }
    for (uint32_t bit = 1; bit <= WinButton::middle; bit <<= 1) {
        if (!(released & bit))
            continue;
        WinMessage release = base;
        release.kind = WinMessageKind::mouseRelease;
        release.button = bit;
        release.dx = release.dy = 0;
        deliverMouse(m_capture ? m_capture : under, release, true);
    }
    if (m_buttons == 0)
        m_capture = nullptr;
    unlock();
}
