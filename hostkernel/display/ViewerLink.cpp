/*
 * Creates a Unix socket in a fresh private directory and serves one viewer connection after
 * another on a thread of its own. create makes the socket and the constructor starts the thread.
 * acceptLoop hands each connection to serve, which installs the sink, sends the hello and reads
 * messages into dispatch until the connection ends. The other way, the display calls the sink's
 * functions, which send through sendToViewer. m_lock guards m_connection and m_everConnected,
 * which the serving thread shares with senders, waitForViewer and the destructor.
 */
#include "hostkernel/display/ViewerLink.h"

#include "hostkernel/display/ViewerProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace HostKernel {

namespace {

constexpr char const* socketName = "/screen";

// An unset or empty XDG_RUNTIME_DIR falls back to /tmp. mkdtemp fills in the six X's in place, so
// pattern itself becomes the name; an empty result means failure.
std::string privateDirectory()
{
    char const* base = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-XXXXXX";
    // mkdtemp makes it with mode 0700.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Ending by Ctrl-C or a termination signal still removes the socket and its
// directory; the paths are kept where the handler can reach them without allocating.
char signalSocketPath[sizeof(sockaddr_un::sun_path)];
char signalDirectory[sizeof(sockaddr_un::sun_path)];

// Calls only async-signal-safe functions. The socket goes first, since rmdir takes only an empty
// directory. Raising again under the default action lets the parent see a death by that signal.
void removeSocketAndReraise(int signalNumber)
{
    unlink(signalSocketPath);
    rmdir(signalDirectory);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void removeSocketOnTermination(std::string const& directory, std::string const& path)
{
    // A length equal to the buffer is already too long, as the ending NUL needs a byte.
    if (directory.size() >= sizeof signalDirectory || path.size() >= sizeof signalSocketPath)
        return;
    std::memcpy(signalDirectory, directory.c_str(), directory.size() + 1);
    std::memcpy(signalSocketPath, path.c_str(), path.size() + 1);
    struct sigaction action = {};
    action.sa_handler = removeSocketAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP }) {
        // An ignored signal is left alone too: under nohup SIGHUP is SIG_IGN, not SIG_DFL.
        struct sigaction previous = {};
        // A handler someone else installed stays.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
            sigaction(signalNumber, &action, nullptr);
    }
}

}

// The caller owns the link returned. Each failure removes what was made up to then.
ViewerLink* ViewerLink::create(HostDisplay& display, std::string& error)
{
    std::string const directory = privateDirectory();
    if (directory.empty()) {
        error = std::string("viewer socket directory: ") + std::strerror(errno);
        return nullptr;
    }
    std::string const path = directory + socketName;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // In /tmp the path has 26 characters: 19 for the directory and 7 for the socket name. A long
    // XDG_RUNTIME_DIR can exceed sun_path.
    if (path.size() >= sizeof address.sun_path) {
        rmdir(directory.c_str());
        error = "viewer socket path too long: " + path;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Sequenced packets keep message boundaries, so one recv yields one message. Close-on-exec
    // keeps the listener out of the viewer that startViewer spawns.
    int const listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // chmod comes before listen: nobody can connect until the mode is 0600.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || chmod(path.c_str(), 0600) != 0 || listen(listener, 1) != 0) {
        // Built before the cleanup calls, which could change errno.
        error = "viewer socket " + path + ": " + std::strerror(errno);
        if (listener >= 0)
            close(listener);
        unlink(path.c_str());
        rmdir(directory.c_str());
        return nullptr;
    }
    removeSocketOnTermination(directory, path);
    return new ViewerLink(display, directory, listener);
}

ViewerLink::ViewerLink(HostDisplay& display, std::string const& directory, int listener)
    : m_display(display)
    , m_directory(directory)
    , m_socketPath(directory + socketName)
    , m_listener(listener)
{
    HostDisplay::Sink& sink = m_sink;
    sink.damage = [this](uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        ViewerProtocol::Damage damage = { ViewerProtocol::damageType, left, top, right, bottom };
        return sendToViewer(&damage, sizeof damage);
    };
    sink.mode = [this](uint32_t width, uint32_t height, uint32_t pitch) {
        ViewerProtocol::Mode mode = { ViewerProtocol::modeType, width, height, pitch };
        sendToViewer(&mode, sizeof mode);
    };
    // Started in the body because m_lock, m_connected and m_connection are declared after m_thread
    // and must exist before acceptLoop runs; m_sink must be filled by then too.
    m_thread = std::thread([this] { acceptLoop(); });
}

ViewerLink::~ViewerLink()
{
    m_display.setSink(HostDisplay::Sink());
    // Makes the waiting accept4 fail, which ends acceptLoop; the shutdown of the connection below
    // likewise ends the recv in serve.
    shutdown(m_listener, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_connection >= 0)
            shutdown(m_connection, SHUT_RDWR);
    }
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, or the number could be reused while the thread still accepts on
    // it.
    close(m_listener);
    unlink(m_socketPath.c_str());
    rmdir(m_directory.c_str());
}

// m_everConnected is never reset, so this returns at once after a first successful hello, even if
// that viewer has left.
void ViewerLink::waitForViewer()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_connected.wait(hold, [this] { return m_everConnected; });
}

bool ViewerLink::startViewer(std::string const& viewerPath)
{
    // argv takes pointers to writable characters, hence the local copies.
    std::string socketPath = m_socketPath;
    std::string path = viewerPath;
    char socketOption[] = "--socket";
    char* argv[] = { path.data(), socketOption, socketPath.data(), nullptr };
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reaps the child so that it does not stay a zombie. The thread captures only the pid and so
    // does not depend on the link's lifetime.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return true;
}

void ViewerLink::acceptLoop()
{
    for (;;) {
        int const connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // These errors concern one call or one lost connection; any other ends the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        serve(connection);
    }
}

void ViewerLink::serve(int connection)
{
    // The hello names the mode as it stands; changes made after it go to this
    // connection, changes before it are in the memory the viewer paints first. The
    // display refreshes only while a viewer is there to see it.
    m_display.setSink(m_sink);
    bool open = false;
    m_display.withMode([&](uint32_t width, uint32_t height, uint32_t pitch) {
        // The hello goes out under the lock that sendToViewer takes, so no damage or mode message
        // can precede it on this connection.
        std::lock_guard<std::mutex> hold(m_lock);
        open = sendHello(connection, width, height, pitch);
        if (open) {
            m_connection = connection;
            m_everConnected = true;
            m_connected.notify_all();
        }
    });
    uint8_t message[ViewerProtocol::receiveBytes];
    while (open) {
        // MSG_TRUNC returns the packet's real length: a 300-byte packet gives 300, not 256, and is
        // refused below. Zero means the viewer hung up.
        ssize_t const size = recv(connection, message, sizeof message, MSG_TRUNC);
        if (size < 0 && errno == EINTR)
            continue;
        open = size > 0 && size <= ssize_t(sizeof message) && dispatch(m_display, message, uint32_t(size));
    }
    {
        // Cleared under the lock before close, so that no sender uses a closed descriptor.
        std::lock_guard<std::mutex> hold(m_lock);
        m_connection = -1;
    }
    m_display.setSink(HostDisplay::Sink());
    close(connection);
}

bool ViewerLink::sendHello(int connection, uint32_t width, uint32_t height, uint32_t pitch)
{
    ViewerProtocol::Hello hello = {};
    hello.type = ViewerProtocol::helloType;
    hello.memoryBytes = m_display.memoryBytes();
    hello.width = width;
    hello.height = height;
    hello.pitch = pitch;
    // Copies at most 127 bytes; the last stays zero from the initializer, so a longer title is cut
    // but still ends.
    std::strncpy(hello.title, m_display.title().c_str(), sizeof hello.title - 1);
    return ViewerProtocol::sendWithDescriptor(connection, &hello, sizeof hello, m_display.memoryFd());
}

bool ViewerLink::dispatch(HostDisplay& display, uint8_t const* message, uint32_t size)
{
    uint32_t type = 0;
    if (size < sizeof type)
        return false;
    // Copied rather than cast, as the bytes need not be aligned.
    std::memcpy(&type, message, sizeof type);
    // An unknown type has size 0, which never equals a size of at least 4. After this check the
    // copies below stay inside the message.
    if (ViewerProtocol::messageSize(type) != size)
        return false;
    switch (type) {
    case ViewerProtocol::keyType: {
        ViewerProtocol::Key key;
        std::memcpy(&key, message, sizeof key);
        // Both are narrowed to a byte below; without the check 0x141 would arrive as 0x41, an 'A'.
        if (key.character > 0xFF || key.pressed > 1)
            return false;
        HostCall::KeyEvent event = { key.code, key.modifiers, uint8_t(key.character), uint8_t(key.pressed) };
        display.key(event);
        return true;
    }
    case ViewerProtocol::pointerType: {
        ViewerProtocol::Pointer pointer;
        std::memcpy(&pointer, message, sizeof pointer);
        // Every value is well formed here; the positions are not compared with the mode.
        display.pointer(pointer.x, pointer.y, pointer.buttons);
        return true;
    }
    case ViewerProtocol::closeType:
        display.close();
        return true;
    default: // the host's own messages never come back
        return false;
    }
}

// False means that the packet did not go out. MSG_NOSIGNAL turns a vanished viewer into an error
// instead of a SIGPIPE that could end the host.
bool ViewerLink::sendToViewer(void const* message, uint32_t size)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_connection < 0)
        return true; // the next viewer paints everything
    // A viewer that does not read must not stall the refresh: a change that cannot go
    // out now stays dirty and goes out later.
    return send(m_connection, message, size, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(size);
}

}
