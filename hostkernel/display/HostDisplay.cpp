/*
 * Keeps the shared video memory, its mode and its changed area, and hands changes to a sink. A
 * driver's ddLockVideo takes the video lock, and its ddUnlockVideo merges the changed rectangle
 * into m_dirty, which the refresh thread later passes to the sink's damage function. Input goes
 * another way: key and pointer pass events to the registered handlers, while getKeyboardEvent and
 * getMouseEvent wait on the two rings. Code that needs both locks takes the video lock before
 * m_drawLock. A display must be installed before the host functions run, since they reach it
 * through installedDisplay.
 */
#include "hostkernel/display/HostDisplay.h"

#include "hostkernel/devices/HostFunctions.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace HostKernel {

namespace {

struct ModeSize {
    uint32_t width;
    uint32_t height;
};
constexpr ModeSize modes[HostDisplay::modeCount] = { { 640, 480 }, { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };
// The mapping has this size in every mode, 5242880 bytes. requestMode relies on it when it clears
// width * height * 4 bytes, so a larger entry in modes needs a larger value here.
constexpr uint32_t largestModeBytes = 1280 * 1024 * 4;
constexpr auto refreshPeriod = std::chrono::milliseconds(5);
// Without a viewer the refresh thread looks again this seldom (a viewer's coming wakes it).
constexpr auto idlePeriod = std::chrono::seconds(1);

std::atomic<HostDisplay*> installedDisplay { nullptr };

constexpr auto holderCheckPeriod = std::chrono::milliseconds(50);

// Asked of the system once per thread: the refresh and every lock ask it.
pid_t threadId()
{
    thread_local pid_t const id = pid_t(syscall(SYS_gettid));
    return id;
}

bool threadAlive(pid_t thread)
{
    // Signal 0 delivers nothing and only tests that the thread exists. ESRCH alone means it is
    // gone; another error, such as EPERM, counts as alive, so a living holder keeps its lock.
    return syscall(SYS_tgkill, getpid(), thread, 0) == 0 || errno != ESRCH;
}

}

extern "C" {

KORVANE_HOST_FUNCTION void getMouseEvent(HostCall::MouseEvent* event)
{
    // Taken into a local, so a call with a null event still waits for one record and uses it up.
    HostCall::MouseEvent taken;
    installedDisplay.load()->mouseRing().take(&taken);
    if (event)
        *event = taken;
}

KORVANE_HOST_FUNCTION void getKeyboardEvent(HostCall::KeyEvent* event)
{
    HostCall::KeyEvent taken;
    installedDisplay.load()->keyRing().take(&taken);
    if (event)
        *event = taken;
}

KORVANE_HOST_FUNCTION uint32_t ddLockVideo(void** address, uint32_t* pitch)
{
    return installedDisplay.load()->lockVideo(address, pitch) ? 1 : 0;
}

KORVANE_HOST_FUNCTION void ddUnlockVideo(HostCall::VideoRect const* changed)
{
    installedDisplay.load()->unlockVideo(changed);
}
}

// The casts to void* in install drop the function types, so a signature that differs from HostCall
// has to be caught here, at compile time.
static_assert(HostCall::hasShape<HostCall::GetMouseEvent>(&getMouseEvent), "getMouseEvent");
static_assert(HostCall::hasShape<HostCall::GetKeyboardEvent>(&getKeyboardEvent), "getKeyboardEvent");
static_assert(HostCall::hasShape<HostCall::LockVideo>(&ddLockVideo), "ddLockVideo");
static_assert(HostCall::hasShape<HostCall::UnlockVideo>(&ddUnlockVideo), "ddUnlockVideo");

bool HostDisplay::modeSize(uint32_t index, uint32_t& width, uint32_t& height)
{
    if (index >= modeCount)
        return false;
    width = modes[index].width;
    height = modes[index].height;
    return true;
}

HostDisplay* HostDisplay::create(std::string const& title)
{
    int const fd = memfd_create("korvane-video", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, largestModeBytes) == 0)
        memory = mmap(nullptr, largestModeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    InputRing* keys = memory != MAP_FAILED ? InputRing::create(sizeof(HostCall::KeyEvent)) : nullptr;
    InputRing* mice = keys ? InputRing::create(sizeof(HostCall::MouseEvent)) : nullptr;
    // mice is set only when every earlier step succeeded, so this one test covers them all. keys
    // may be null here, which delete accepts.
    if (!mice) {
        delete keys;
        if (memory != MAP_FAILED)
            munmap(memory, largestModeBytes);
        ::close(fd);
        return nullptr;
    }
    return new HostDisplay(title, fd, largestModeBytes, static_cast<uint8_t*>(memory), keys, mice);
}

HostDisplay::HostDisplay(std::string const& title, int memoryFd, uint32_t memoryBytes, uint8_t* memory, InputRing* keys,
                         InputRing* mice)
    : m_title(title)
    , m_memoryFd(memoryFd)
    , m_memoryBytes(memoryBytes)
    , m_memory(memory)
    , m_keyRing(keys)
    , m_mouseRing(mice)
{
}

HostDisplay::~HostDisplay()
{
    {
        // Set under the mutex, so that the refresh thread cannot test m_stopping, miss the
        // notification and then sleep out its whole period.
        std::lock_guard<std::mutex> hold(m_refreshState);
        m_stopping = true;
    }
    m_refreshWake.notify_all();
    // A last pass may still be running the sink, so the thread ends before the rings and the
    // mapping go.
    if (m_refresh.joinable())
        m_refresh.join();
    HostDisplay* self = this;
    // Clears the pointer only while it names this display; one installed later stays.
    installedDisplay.compare_exchange_strong(self, nullptr);
    delete m_keyRing;
    delete m_mouseRing;
    munmap(m_memory, m_memoryBytes);
    ::close(m_memoryFd);
}

void HostDisplay::install()
{
    // Stored before the functions are registered, so that whoever looks one up finds a display
    // behind it.
    installedDisplay = this;
    setHostFunction("getMouseEvent", reinterpret_cast<void*>(&getMouseEvent));
    setHostFunction("getKeyboardEvent", reinterpret_cast<void*>(&getKeyboardEvent));
    setHostFunction("ddLockVideo", reinterpret_cast<void*>(&ddLockVideo));
    setHostFunction("ddUnlockVideo", reinterpret_cast<void*>(&ddUnlockVideo));
}

HostDisplay* HostDisplay::installed()
{
    return installedDisplay.load();
}

bool HostDisplay::requestMode(uint32_t index)
{
    uint32_t width = 0, height = 0;
    if (!modeSize(index, width, height))
        return false;
    // The video lock first, as everywhere: no driver draws into a mode that goes away.
    takeVideoLock(0xFFFFFFFF);
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        std::memset(m_memory, 0, size_t(width) * height * 4);
        m_modeIndex = int32_t(index);
        m_modeWidth = width;
        m_modeHeight = height;
        m_dirty = VideoGeometry::Dirty();
        // The sink runs with both locks held, and neither can be taken twice by one thread: it
        // must not call currentMode, withMode, setSink or lockVideo. A width of 1024 is announced
        // with a pitch of 4096.
        if (m_sink.mode)
            m_sink.mode(width, height, width * 4);
    }
    releaseVideoLock();
    return true;
}

bool HostDisplay::currentMode(uint32_t& width, uint32_t& height, uint32_t& pitch) const
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    width = m_modeWidth;
    height = m_modeHeight;
    pitch = m_modeWidth * 4;
    return m_modeIndex >= 0;
}

void HostDisplay::withMode(std::function<void(uint32_t width, uint32_t height, uint32_t pitch)> const& use) const
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    use(m_modeWidth, m_modeHeight, m_modeWidth * 4);
}

void HostDisplay::setSink(Sink const& sink)
{
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        m_sink = sink;
    }
    {
        std::lock_guard<std::mutex> hold(m_refreshState);
        // The sink is in place before the count moves, so a refresh thread woken by the new count
        // finds the sink that it stands for.
        ++m_sinkChanges;
    }
    m_refreshWake.notify_all();
}

// Waits up to the given time, or without limit for 0xFFFFFFFF, until the lock is free or its
// holder's thread has ended. A thread that already holds the lock would wait for itself, so calls
// must not nest.
bool HostDisplay::takeVideoLock(uint32_t milliseconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pid_t const self = threadId();
    bool holderDied = false;
    {
        std::unique_lock<std::mutex> hold(m_videoState);
        for (;;) {
            if (m_videoHolder == 0)
                break;
            if (!threadAlive(m_videoHolder)) {
                holderDied = true;
                break;
            }
            auto const now = std::chrono::steady_clock::now();
            if (milliseconds != 0xFFFFFFFF && now >= deadline)
                return false;
            // A holder that dies sends no wake-up: look again now and then.
            auto wake = now + holderCheckPeriod;
            // With the 1 ms limit that refresh uses, the wait ends at the deadline and not after
            // the 50 ms check period.
            if (milliseconds != 0xFFFFFFFF && deadline < wake)
                wake = deadline;
            m_videoFreed.wait_until(hold, wake);
        }
        // Still under m_videoState: when two waiters find the holder dead, one takes over and the
        // other then sees a living holder.
        m_videoHolder = self;
    }
    if (holderDied) {
        // Its half-drawn changes may lie anywhere.
        std::lock_guard<std::mutex> hold(m_drawLock);
        // The rectangle is inclusive, so 800 x 600 gives 0, 0, 799, 599.
        m_dirty.merge(0, 0, int32_t(m_modeWidth) - 1, int32_t(m_modeHeight) - 1);
    }
    return true;
}

bool HostDisplay::releaseVideoLock()
{
    {
        std::lock_guard<std::mutex> hold(m_videoState);
        if (m_videoHolder != threadId())
            return false;
        m_videoHolder = 0;
    }
    // One release lets in one new holder, so one waiter is enough to wake.
    m_videoFreed.notify_one();
    return true;
}

bool HostDisplay::lockVideo(void** address, uint32_t* pitch)
{
    if (!takeVideoLock(0xFFFFFFFF))
        return false;
    std::lock_guard<std::mutex> hold(m_drawLock);
    // Without a mode the call still succeeds, with a null address and a pitch of 0. The lock is
    // held all the same, and the caller has to unlock.
    if (address)
        *address = m_modeIndex >= 0 ? m_memory : nullptr;
    if (pitch)
        *pitch = m_modeWidth * 4;
    return true;
}

void HostDisplay::unlockVideo(HostCall::VideoRect const* changed)
{
    // Only the holder unlocks; another thread's unlock would tear the holder's drawing.
    {
        std::lock_guard<std::mutex> hold(m_videoState);
        if (m_videoHolder != threadId())
            return;
    }
    // m_videoState is free again, but the holder cannot change before releaseVideoLock, because
    // this thread is alive and holds the lock. A null rectangle releases the lock and marks
    // nothing as changed.
    if (changed)
        m_dirty.merge(changed->left, changed->top, changed->right, changed->bottom);
    releaseVideoLock();
}

void HostDisplay::startRefresh()
{
    if (m_refresh.joinable())
        return;
    m_refresh = std::thread([this] {
        while (!m_stopping) {
            // The count first: a viewer set after it changes it, and the wait ends.
            uint32_t changes;
            {
                std::lock_guard<std::mutex> hold(m_refreshState);
                changes = m_sinkChanges;
            }
            bool viewer;
            {
                std::lock_guard<std::mutex> hold(m_drawLock);
                viewer = bool(m_sink.damage);
            }
            {
                std::unique_lock<std::mutex> hold(m_refreshState);
                // Without a viewer nothing is shown: no wake-up every period for nothing.
                m_refreshWake.wait_for(hold, viewer ? std::chrono::milliseconds(refreshPeriod) : idlePeriod,
                                       [&] { return m_stopping.load() || m_sinkChanges != changes; });
            }
            if (!m_stopping)
                refresh();
        }
    });
}

void HostDisplay::refresh()
{
    // A driver that draws for longer than this short wait makes the pass give up; m_dirty stays as
    // it is for the next one.
    if (!takeVideoLock(1))
        return;
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        if (m_dirty.set && m_modeIndex >= 0) {
            // Turns inclusive edges into half-open spans inside the mode: at a width of 1024,
            // 10..19 becomes 10 to 20, and -5..2000 becomes 0 to 1024.
            VideoGeometry::Span const x = VideoGeometry::clampToMode(m_dirty.left, m_dirty.right, m_modeWidth);
            VideoGeometry::Span const y = VideoGeometry::clampToMode(m_dirty.top, m_dirty.bottom, m_modeHeight);
            // Without a viewer nothing is shown; a viewer paints the whole memory when it comes.
            bool const handedOver = !m_sink.damage || x.from == x.to || y.from == y.to
                || m_sink.damage(x.from, y.from, x.to, y.to);
            // A change the sink refused stays set, grows with later ones and is offered again on
            // the next pass.
            if (handedOver)
                m_dirty.set = false;
        }
    }
    releaseVideoLock();
}

void HostDisplay::setHandlers(KeyHandler key, MouseHandler mouse, CloseHandler close)
{
    std::lock_guard<std::mutex> hold(m_drawLock);
    m_keyHandler = key;
    m_mouseHandler = mouse;
    m_closeHandler = close;
}

void HostDisplay::key(HostCall::KeyEvent const& event)
{
    KeyHandler handler;
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        // Copied out so that the handler runs without m_drawLock and may itself call methods that
        // take it.
        handler = m_keyHandler;
    }
    if (handler)
        handler(event);
}

void HostDisplay::pointer(uint32_t x, uint32_t y, uint32_t buttons)
{
    MouseHandler handler;
    HostCall::MouseEvent event = {};
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        handler = m_mouseHandler;
        if (!handler || m_modeIndex < 0)
            return;
        // The pointer cannot leave the screen, whatever a viewer says.
        x = x < m_modeWidth ? x : m_modeWidth - 1;
        y = y < m_modeHeight ? y : m_modeHeight - 1;
        // The unsigned difference wraps and the cast makes it signed: from 15 to 10 gives -5.
        event.dx = int32_t(x - m_lastX);
        event.dy = int32_t(y - m_lastY);
        event.buttons = buttons
            & (HostCall::mouseButton::left | HostCall::mouseButton::right | HostCall::mouseButton::middle);
        // The clamped position is kept, so pushing on against an edge reports no movement: at a
        // width of 640, 700 and then 720 both count as 639.
        m_lastX = x;
        m_lastY = y;
    }
    handler(event);
}

void HostDisplay::close()
{
    CloseHandler handler;
    {
        std::lock_guard<std::mutex> hold(m_drawLock);
        handler = m_closeHandler;
    }
    // The window stays whatever the handler answers: the host has no other way to end.
    if (handler)
        handler();
}

}
