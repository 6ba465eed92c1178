// korvane-view: shows a running host's video memory in a window, stretched to the
// window, and sends the window's keys, pointer and close back to the host. A
// window that another program destroys is opened again, and the host hears a close.
//
//   korvane-view --socket PATH   (the host names PATH in its log)
//   korvane-view --version
#include "hostkernel/display/KeyTranslation.h"
#include "hostkernel/display/VideoGeometry.h"
#include "hostkernel/display/ViewerProtocol.h"
#include "platform/hostcall/HostCall.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

static_assert(SDL_SCANCODE_A == 4 && SDL_SCANCODE_KP_8 == 96 && SDL_SCANCODE_RGUI == 231,
              "the library's scancodes are the keyboard usage numbers");

void printUsage()
{
    std::printf("usage: korvane-view --socket PATH   (show a running host's screen)\n"
                "       korvane-view --version\n");
}

int fail(char const* what)
{
    std::fprintf(stderr, "korvane-view: %s\n", what);
    return 1;
}

// The X11 window of the viewer, which another client may destroy (a forced close,
// xdotool windowclose). Requests already on their way to it then fail with
// BadWindow or BadDrawable, which Xlib's own handler answers by ending the program:
// errors about that window, or one destroyed before, are noted and passed over;
// every other error goes to the handler that was there before.
namespace WindowWatch {

constexpr size_t lostLimit = 16;
unsigned long watched = 0;
unsigned long lost[lostLimit] = {};
size_t lostCount = 0;
size_t lostNext = 0;
bool gone = false;
XErrorHandler previous = nullptr;

bool wasLost(unsigned long id)
{
    for (size_t i = 0; i < lostCount; ++i) {
        if (lost[i] == id)
            return true;
    }
    return false;
}

int onError(Display* display, XErrorEvent* error)
{
    if (error->resourceid != 0 && error->resourceid == watched) {
        gone = true;
        return 0;
    }
    if (error->resourceid != 0 && wasLost(error->resourceid))
        return 0;
    return previous ? previous(display, error) : 0;
}

// Watches the window from now on; false when it is no X11 window.
bool watch(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    watched = info.info.x11.window;
    gone = false;
    if (!previous) {
        previous = XSetErrorHandler(onError);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    return true;
}

// The watched window is given up: errors about it are passed over from now on.
void giveUp()
{
    if (watched == 0)
        return;
    lost[lostNext] = watched;
    lostNext = (lostNext + 1) % lostLimit;
    lostCount = lostCount < lostLimit ? lostCount + 1 : lostCount;
    watched = 0;
    gone = false;
}

void event(SDL_SysWMmsg const* message)
{
    if (message && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == DestroyNotify
        && message->msg.x11.event.xdestroywindow.window == watched && watched != 0)
        gone = true;
}

}

class Viewer {
public:
    ~Viewer();
    // Connects and takes the host's hello; false with a message printed when not.
    bool connectTo(std::string const& path);
    bool openWindow();
    // A window destroyed by another program: a new one shows the screen, and the
    // host hears the close that the destroyed one can no longer send.
    bool reopenWindow();
    // Runs until the host ends the link; the exit status.
    int run();

private:
    bool createWindow();
    bool takeMode(uint32_t width, uint32_t height, uint32_t pitch);
    bool hostMessage(uint8_t const* bytes, uint32_t size);
    void paint(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
    void paintAll();
    void windowEvent(SDL_Event const& event);
    void keyEvent(SDL_KeyboardEvent const& key);
    void pointerEvent(int32_t x, int32_t y);
    template <class Message> void send(Message const& message)
    {
        // A host that has gone shows as the end of the link in run().
        ::send(m_socket, &message, sizeof message, MSG_NOSIGNAL);
    }

    int m_socket = -1;
    void* m_memory = MAP_FAILED;
    uint32_t m_memoryBytes = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_pitch = 0;
    std::string m_title;
    SDL_Window* m_window = nullptr;
    SDL_Surface* m_source = nullptr;
    uint32_t m_buttons = 0;
    bool m_pauseDown = false;
};

Viewer::~Viewer()
{
    if (m_source)
        SDL_FreeSurface(m_source);
    if (m_window)
        SDL_DestroyWindow(m_window);
    if (m_memory != MAP_FAILED)
        munmap(m_memory, m_memoryBytes);
    if (m_socket >= 0)
        close(m_socket);
}

bool Viewer::connectTo(std::string const& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return fail("socket path too long") == 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_socket = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_socket < 0 || connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "korvane-view: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ViewerProtocol::Hello hello = {};
    uint8_t bytes[ViewerProtocol::receiveBytes] = {};
    int memory = -1;
    ssize_t const size = ViewerProtocol::receiveWithDescriptor(m_socket, bytes, sizeof bytes, memory);
    if (!ViewerProtocol::readHello(bytes, size, hello) || memory < 0) {
        if (memory >= 0)
            close(memory);
        return fail("the host's greeting is malformed") == 0;
    }
    m_title = hello.title;
    m_memoryBytes = hello.memoryBytes;
    // Pages past the file's end would fault when read.
    struct stat status;
    if (fstat(memory, &status) == 0 && m_memoryBytes && uint64_t(status.st_size) >= m_memoryBytes)
        m_memory = mmap(nullptr, m_memoryBytes, PROT_READ, MAP_SHARED, memory, 0);
    close(memory);
    if (m_memory == MAP_FAILED)
        return fail("the video memory does not map") == 0;
    m_width = hello.width;
    m_height = hello.height;
    m_pitch = hello.pitch;
    return true;
}

bool Viewer::openWindow()
{
    // Closing the window asks the system to end the program; only the host's end ends the viewer.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Plain surface copies keep the pixels exact and the window the one it was made as
    // (a texture framebuffer would swap in a new window for its renderer).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "korvane-view: %s\n", SDL_GetError());
        return false;
    }
    return createWindow();
}

bool Viewer::createWindow()
{
    uint32_t const width = m_width ? m_width : 640;
    uint32_t const height = m_height ? m_height : 480;
    m_window = SDL_CreateWindow(m_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(width),
                                int(height), SDL_WINDOW_RESIZABLE);
    if (!m_window) {
        std::fprintf(stderr, "korvane-view: %s\n", SDL_GetError());
        return false;
    }
    WindowWatch::watch(m_window);
    // The system draws its own pointer.
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    return takeMode(m_width, m_height, m_pitch);
}

bool Viewer::reopenWindow()
{
    WindowWatch::giveUp();
    if (m_source)
        SDL_FreeSurface(m_source);
    m_source = nullptr;
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
    m_buttons = 0;
    m_pauseDown = false;
    if (!createWindow())
        return false;
    send(ViewerProtocol::Close { ViewerProtocol::closeType });
    return true;
}

bool Viewer::takeMode(uint32_t width, uint32_t height, uint32_t pitch)
{
    if (!ViewerProtocol::modeFits(m_memoryBytes, width, height, pitch))
        return false;
    if (m_source)
        SDL_FreeSurface(m_source);
    m_source = nullptr;
    m_width = width;
    m_height = height;
    m_pitch = pitch;
    if (width && height) {
        m_source = SDL_CreateRGBSurfaceWithFormatFrom(m_memory, int(width), int(height), 32, int(pitch),
                                                      SDL_PIXELFORMAT_RGB888);
        if (!m_source)
            return false;
        SDL_SetSurfaceBlendMode(m_source, SDL_BLENDMODE_NONE);
        int shownWidth = 0, shownHeight = 0;
        SDL_GetWindowSize(m_window, &shownWidth, &shownHeight);
        if (uint32_t(shownWidth) != width || uint32_t(shownHeight) != height)
            SDL_SetWindowSize(m_window, int(width), int(height));
    }
    paintAll();
    return true;
}

void Viewer::paintAll()
{
    if (m_width && m_height)
        paint(0, 0, m_width, m_height);
}

// Copies the half-open mode rectangle to the window, stretched as the whole memory is.
void Viewer::paint(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    if (WindowWatch::gone)
        return;
    SDL_Surface* window = SDL_GetWindowSurface(m_window);
    if (!window || !m_source || window->w <= 0 || window->h <= 0)
        return;
    uint32_t const clientWidth = uint32_t(window->w);
    uint32_t const clientHeight = uint32_t(window->h);
    using VideoGeometry::modeToClient;
    SDL_Rect from = { int(left), int(top), int(right - left), int(bottom - top) };
    uint32_t const x0 = modeToClient(left, m_width, clientWidth);
    uint32_t const y0 = modeToClient(top, m_height, clientHeight);
    uint32_t x1 = modeToClient(right, m_width, clientWidth);
    uint32_t y1 = modeToClient(bottom, m_height, clientHeight);
    // A change narrower than a window pixel still shows.
    x1 = x1 > x0 ? x1 : x0 + 1;
    y1 = y1 > y0 ? y1 : y0 + 1;
    SDL_Rect to = { int(x0), int(y0), int(x1 - x0), int(y1 - y0) };
    SDL_BlitScaled(m_source, &from, window, &to);
    SDL_UpdateWindowSurfaceRects(m_window, &to, 1);
}

bool Viewer::hostMessage(uint8_t const* bytes, uint32_t size)
{
    ViewerProtocol::Screen screen = { m_memoryBytes, m_width, m_height, m_pitch };
    ViewerProtocol::Damage damage;
    bool isDamage = false;
    if (!ViewerProtocol::takeHostMessage(bytes, size, screen, damage, isDamage))
        return false;
    if (!isDamage)
        return takeMode(screen.width, screen.height, screen.pitch);
    paint(damage.left, damage.top, damage.right, damage.bottom);
    return true;
}

void Viewer::windowEvent(SDL_Event const& event)
{
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        send(ViewerProtocol::Close { ViewerProtocol::closeType });
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        paintAll();
        break;
    default:
        break;
    }
}

// Code points below 256 of a UTF-8 text; others are left out.
std::vector<uint8_t> latinCharacters(char const* text)
{
    std::vector<uint8_t> characters;
    for (size_t i = 0; text[i];) {
        uint8_t const lead = uint8_t(text[i]);
        if (lead < 0x80) {
            characters.push_back(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && (uint8_t(text[i + 1]) & 0xC0) == 0x80) {
            uint32_t const point = (uint32_t(lead & 0x1F) << 6) | (uint8_t(text[i + 1]) & 0x3F);
            if (point < 0x100)
                characters.push_back(uint8_t(point));
            i += 2;
        } else {
            i += 1;
            while (text[i] && (uint8_t(text[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return characters;
}

// The character of keys that produce no text of their own.
uint8_t controlCharacter(SDL_Keysym const& key)
{
    switch (key.scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_TAB:
        return 9;
    case SDL_SCANCODE_BACKSPACE:
        return 8;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    default:
        break;
    }
    if ((key.mod & KMOD_CTRL) && key.sym >= SDLK_a && key.sym <= SDLK_z)
        return uint8_t(key.sym - SDLK_a + 1);
    return 0;
}

void Viewer::keyEvent(SDL_KeyboardEvent const& key)
{
    bool const pressed = key.state == SDL_PRESSED;
    if (key.keysym.scancode == SDL_SCANCODE_PAUSE)
        m_pauseDown = pressed;
    uint16_t const mod = key.keysym.mod;
    namespace bit = HostCall::keyModifier;
    struct Held {
        uint16_t mask;
        uint32_t bit;
    };
    static Held const held[] = {
        { KMOD_SHIFT, bit::shift },   { KMOD_LSHIFT, bit::leftShift }, { KMOD_RSHIFT, bit::rightShift },
        { KMOD_CTRL, bit::ctrl },     { KMOD_LCTRL, bit::leftCtrl },   { KMOD_RCTRL, bit::rightCtrl },
        { KMOD_ALT, bit::alt },       { KMOD_LALT, bit::leftAlt },     { KMOD_RALT, bit::rightAlt },
        { KMOD_CAPS, bit::capsLock }, { KMOD_NUM, bit::numLock },      { KMOD_SCROLL, bit::scrollLock },
    };
    uint32_t modifiers = m_pauseDown ? uint32_t(bit::pause) : 0u;
    for (Held const& h : held)
        modifiers |= (mod & h.mask) ? h.bit : 0;
    ViewerProtocol::Key event = { ViewerProtocol::keyType,
                                  KeyTranslation::usageKeyCode(uint32_t(key.keysym.scancode), (mod & KMOD_NUM) != 0),
                                  modifiers, 0, pressed ? 1u : 0u };
    if (pressed) {
        // The key's text comes as its own event right behind it; a text further on
        // in the queue belongs to a later key.
        std::vector<uint8_t> characters;
        SDL_Event text;
        if (SDL_PeepEvents(&text, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && text.type == SDL_TEXTINPUT
            && SDL_PeepEvents(&text, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
            characters = latinCharacters(text.text.text);
        else if (uint8_t const control = controlCharacter(key.keysym))
            characters.push_back(control);
        // Two characters (a dead key before one it does not combine with): the first goes alone.
        for (size_t i = 0; i + 1 < characters.size(); ++i)
            send(ViewerProtocol::Key { ViewerProtocol::keyType, 0, 0, characters[i], 1 });
        if (!characters.empty())
            event.character = characters.back();
    }
    send(event);
}

void Viewer::pointerEvent(int32_t x, int32_t y)
{
    int clientWidth = 0, clientHeight = 0;
    SDL_GetWindowSize(m_window, &clientWidth, &clientHeight);
    if (clientWidth <= 0 || clientHeight <= 0 || !m_width || !m_height)
        return;
    uint32_t modeX = VideoGeometry::clientToMode(uint32_t(x < 0 ? 0 : x), m_width, uint32_t(clientWidth));
    uint32_t modeY = VideoGeometry::clientToMode(uint32_t(y < 0 ? 0 : y), m_height, uint32_t(clientHeight));
    modeX = modeX < m_width ? modeX : m_width - 1;
    modeY = modeY < m_height ? modeY : m_height - 1;
    send(ViewerProtocol::Pointer { ViewerProtocol::pointerType, modeX, modeY, m_buttons });
}

uint32_t buttonBit(uint8_t button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return HostCall::mouseButton::left;
    case SDL_BUTTON_RIGHT:
        return HostCall::mouseButton::right;
    case SDL_BUTTON_MIDDLE:
        return HostCall::mouseButton::middle;
    default:
        return 0;
    }
}

int Viewer::run()
{
    uint8_t bytes[ViewerProtocol::receiveBytes];
    for (;;) {
        pollfd link = { m_socket, POLLIN, 0 };
        if (poll(&link, 1, 5) > 0) {
            ssize_t const size = recv(m_socket, bytes, sizeof bytes, MSG_TRUNC | MSG_DONTWAIT);
            if (size == 0)
                return 0; // the host ended
            if (size < 0 && errno != EAGAIN && errno != EINTR)
                return fail("the link to the host broke");
            if (size > 0 && (size > ssize_t(sizeof bytes) || !hostMessage(bytes, uint32_t(size))))
                return fail("the host sent a malformed message");
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT: // a signal, not the window
                return 0;
            case SDL_SYSWMEVENT:
                WindowWatch::event(event.syswm.msg);
                break;
            case SDL_WINDOWEVENT:
                windowEvent(event);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                keyEvent(event.key);
                break;
            case SDL_MOUSEMOTION:
                pointerEvent(event.motion.x, event.motion.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (event.button.state == SDL_PRESSED)
                    m_buttons |= buttonBit(event.button.button);
                else
                    m_buttons &= ~buttonBit(event.button.button);
                pointerEvent(event.button.x, event.button.y);
                break;
            default:
                break;
            }
        }
        if (WindowWatch::gone && !reopenWindow())
            return fail("the window was destroyed and no new one opens");
    }
}

}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        SDL_version linked;
        SDL_GetVersion(&linked);
        std::printf("korvane-view 0.1 (SDL %u.%u.%u)\n", linked.major, linked.minor, linked.patch);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0) {
        printUsage();
        return 2;
    }
    int status = 1;
    {
        Viewer viewer;
        if (viewer.connectTo(argv[2]) && viewer.openWindow())
            status = viewer.run();
    }
    SDL_Quit();
    return status;
}
