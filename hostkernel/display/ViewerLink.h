#pragma once

// The host's end of the link to korvane-view: a Unix socket (mode 0600, in a
// directory of its own that only this user can enter) where one viewer at a time
// connects. A viewer gets the video memory and the mode, then the changed
// rectangles; its key, pointer and close messages go to the display's handlers.
// A malformed message closes that connection and nothing else.

#include "hostkernel/display/HostDisplay.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace HostKernel {

class ViewerLink {
public:
    // Listens on a new socket for the display; null (with a message in error) when
    // the socket cannot be made.
    static ViewerLink* create(HostDisplay& display, std::string& error);
    ~ViewerLink();
    ViewerLink(ViewerLink const&) = delete;
    ViewerLink& operator=(ViewerLink const&) = delete;

    std::string const& socketPath() const { return m_socketPath; }
    // Waits until a viewer has connected (since the link was made).
    void waitForViewer();
    // Starts korvane-view at that path on this link; false when it cannot start.
    bool startViewer(std::string const& viewerPath);
    // Hands one message of a viewer to the display; false when it is malformed.
    static bool dispatch(HostDisplay& display, uint8_t const* message, uint32_t size);

private:
    ViewerLink(HostDisplay& display, std::string const& directory, int listener);
    void acceptLoop();
    void serve(int connection);
    bool sendHello(int connection, uint32_t width, uint32_t height, uint32_t pitch);
    bool sendToViewer(void const* message, uint32_t size);

    HostDisplay& m_display;
    std::string const m_directory;
    std::string const m_socketPath;
    int const m_listener;
    HostDisplay::Sink m_sink; // the display's while a viewer is connected
    std::thread m_thread;

    std::mutex m_lock;
    std::condition_variable m_connected;
    int m_connection = -1; // the viewer being served, -1 when none
    bool m_everConnected = false;
};

}
