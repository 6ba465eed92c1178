#pragma once

// The host's screen: the video memory (a memfd shared with the viewer, 32 bits a
// pixel, blue in the low byte), the display mode, the video lock that a display
// driver holds while it draws, the dirty rectangle that a refresh thread hands to
// the viewer about every 5 ms, and the key and mouse rings the input drivers read.
// The display, input and close handlers stand where a window's messages arrive.

#include "hostkernel/display/InputRing.h"
#include "hostkernel/display/VideoGeometry.h"
#include "platform/hostcall/HostCall.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace HostKernel {

class HostDisplay {
public:
    static constexpr uint32_t modeCount = 4;
    // Width and height of a display mode; false for an index not below modeCount.
    static bool modeSize(uint32_t index, uint32_t& width, uint32_t& height);

    // Where the refresh copies changes and where mode changes are announced (the
    // viewer link). False from damage when the change could not be handed over.
    struct Sink {
        std::function<bool(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)> damage;
        std::function<void(uint32_t width, uint32_t height, uint32_t pitch)> mode;
    };

    // A display without a mode; null when its memory or rings cannot be made.
    static HostDisplay* create(std::string const& title);
    ~HostDisplay();
    HostDisplay(HostDisplay const&) = delete;
    HostDisplay& operator=(HostDisplay const&) = delete;

    // The display the host functions reach; installs getMouseEvent, getKeyboardEvent,
    // ddLockVideo and ddUnlockVideo in the host function table.
    void install();
    static HostDisplay* installed();

    // Selects a mode (its memory cleared); false, changing nothing, for an unknown index.
    bool requestMode(uint32_t index);
    // Starts the refresh thread (once).
    void startRefresh();
    // One pass of the refresh: hands the dirty rectangle to the sink unless a driver
    // holds the video memory.
    void refresh();

    std::string const& title() const { return m_title; }
    int memoryFd() const { return m_memoryFd; }
    uint32_t memoryBytes() const { return m_memoryBytes; }
    // The current mode; false when none is selected.
    bool currentMode(uint32_t& width, uint32_t& height, uint32_t& pitch) const;
    void setSink(Sink const& sink);
    // Runs use with the current mode (0 x 0 when none) while no mode change and no
    // refresh can happen.
    void withMode(std::function<void(uint32_t width, uint32_t height, uint32_t pitch)> const& use) const;

    // The host functions' bodies.
    bool lockVideo(void** address, uint32_t* pitch);
    void unlockVideo(HostCall::VideoRect const* changed);
    InputRing& keyRing() { return *m_keyRing; }
    InputRing& mouseRing() { return *m_mouseRing; }

    // What the window's messages call: the key handler, the mouse translation (a
    // mode position, made relative to the last one) and the close handler.
    using KeyHandler = void (*)(HostCall::KeyEvent const& event);
    using MouseHandler = void (*)(HostCall::MouseEvent const& event);
    using CloseHandler = bool (*)();
    void setHandlers(KeyHandler key, MouseHandler mouse, CloseHandler close);
    void key(HostCall::KeyEvent const& event);
    void pointer(uint32_t x, uint32_t y, uint32_t buttons);
    void close();

private:
    HostDisplay(std::string const& title, int memoryFd, uint32_t memoryBytes, uint8_t* memory, InputRing* keys,
                InputRing* mice);
    bool takeVideoLock(uint32_t milliseconds);
    // False when the calling thread does not hold the video lock.
    bool releaseVideoLock();

    std::string const m_title;
    int const m_memoryFd;
    uint32_t const m_memoryBytes;
    uint8_t* const m_memory;
    InputRing* const m_keyRing;
    InputRing* const m_mouseRing;

    // Mode, sink and handlers; taken after the video lock.
    mutable std::mutex m_drawLock;
    int32_t m_modeIndex = -1;
    uint32_t m_modeWidth = 0;
    uint32_t m_modeHeight = 0;
    Sink m_sink;
    KeyHandler m_keyHandler = nullptr;
    MouseHandler m_mouseHandler = nullptr;
    CloseHandler m_closeHandler = nullptr;
    uint32_t m_lastX = 320;
    uint32_t m_lastY = 240;

    // The video lock: held by a driver from lock to unlock, known by its holder's
    // thread id, so that a holder that died no longer blocks the screen.
    std::mutex m_videoState;
    std::condition_variable m_videoFreed;
    pid_t m_videoHolder = 0;
    VideoGeometry::Dirty m_dirty; // under the video lock

    std::thread m_refresh;
    std::atomic<bool> m_stopping { false };
    // Wakes the refresh thread when a viewer comes or goes, or the display ends:
    // without a viewer it has nothing to do and waits.
    std::mutex m_refreshState;
    std::condition_variable m_refreshWake;
    uint32_t m_sinkChanges = 0; // under m_refreshState
};

}
