#include "hardware/qemu/QemuProcess.h"

#include "hardware/qemu/LineReader.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr int childFailed = 127;

// The private directory with the qtest socket; gone once QEMU has connected.
struct PrivateDirectory {
    std::string path;
    std::string socket;
    ~PrivateDirectory()
    {
        if (!socket.empty())
            unlink(socket.c_str());
        if (!path.empty())
            rmdir(path.c_str());
    }
};

}

std::string QemuProcess::find()
{
    char const* path = std::getenv("PATH");
    std::string const directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t const colon = directories.find(':', start);
        std::string directory = directories.substr(start,
                                                   colon == std::string::npos ? std::string::npos : colon - start);
        if (!directory.empty()) {
            std::string const candidate = directory + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string::npos)
            return std::string();
        start = colon + 1;
    }
}

std::unique_ptr<QemuProcess> QemuProcess::start(std::string const& path, std::vector<std::string> const& arguments,
                                                std::vector<int> const& keepDescriptors, MachineLog log,
                                                std::string& error)
{
    PrivateDirectory directory;
    char const* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/korvane-machine-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        error = "machine: no private directory in " + pattern + ": " + std::strerror(errno);
        return nullptr;
    }
    directory.path = pattern;
    directory.socket = directory.path + "/qtest";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (directory.socket.size() >= sizeof address.sun_path) {
        error = "machine: the socket path " + directory.socket + " is too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, directory.socket.c_str(), directory.socket.size() + 1);
    int const listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0) {
        error = "machine: no qtest socket: " + std::string(std::strerror(errno));
        if (listener >= 0)
            close(listener);
        return nullptr;
    }
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = "machine: no pipe: " + std::string(std::strerror(errno));
        close(listener);
        return nullptr;
    }

    std::vector<std::string> argv = { path };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), { "-qtest", "unix:" + directory.socket, "-qtest-log", "/dev/null" });

    std::unique_ptr<QemuProcess> process(new QemuProcess());
    process->m_log = log;
    QemuProcess* raw = process.get();
    process->m_errors = std::thread([raw, errorRead = errorPipe[0]] { raw->copyErrors(errorRead); });
    process->m_keeper = std::thread(
        [raw, argv, keepDescriptors, errorWrite = errorPipe[1]] { raw->keep(argv, keepDescriptors, errorWrite); });
    {
        std::unique_lock<std::mutex> hold(process->m_lock);
        process->m_changed.wait(hold, [&] { return process->m_forked; });
    }
    if (process->m_pid <= 0) {
        error = "machine: " + path + " does not start: " + std::strerror(process->m_forkError);
        close(listener);
        return nullptr;
    }
    log(("machine: QEMU pid " + std::to_string(process->m_pid) + " started").c_str());

    // QEMU connects once it has read its command line; a refusal ends it first.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    while (process->m_connection < 0) {
        if (process->waitEnded(0)) {
            std::string const said = process->lastError(errorDrainMs);
            error = "machine: QEMU ended before it connected"
                + (said.empty() ? std::string(" and said nothing") : ": " + said);
            break;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "machine: QEMU did not connect within " + std::to_string(connectTimeoutMs / 1000) + " s";
            break;
        }
        pollfd waiting { listener, POLLIN, 0 };
        if (poll(&waiting, 1, int(std::min<long long>(left.count(), 100))) > 0)
            process->m_connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    if (process->m_connection < 0)
        return nullptr;
    return process;
}

void QemuProcess::keep(std::vector<std::string> const& argv, std::vector<int> const& keepDescriptors, int errorWrite)
{
    // Everything the child needs is made before fork: it calls only what is safe there.
    std::vector<char*> pointers;
    for (std::string const& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t const parent = getpid();
    int const nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t const child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(childFailed);
        setpgid(0, 0);
        dup2(nothing, 0);
        dup2(nothing, 1);
        dup2(errorWrite, 2);
        for (int descriptor : keepDescriptors)
            fcntl(descriptor, F_SETFD, 0);
        execv(pointers[0], pointers.data());
        _exit(childFailed);
    }
    int const forkError = errno;
    // Both sides make the group, so that it exists whichever runs first.
    if (child > 0)
        setpgid(child, child);
    close(errorWrite);
    if (nothing >= 0)
        close(nothing);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pid = child;
        m_forkError = forkError;
        m_forked = true;
        m_changed.notify_all();
    }
    if (child < 0)
        return;
    // Ended, but not yet reaped: its id still names its group, which is ended
    // whole before the id is given back.
    siginfo_t ending {};
    while (waitid(P_PID, id_t(child), &ending, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    std::string const how = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                              : "was ended by signal " + std::to_string(WTERMSIG(status));
    m_log(("machine: QEMU pid " + std::to_string(child) + " " + how).c_str());
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

void QemuProcess::copyErrors(int errorRead)
{
    readLines(
        errorRead,
        [this](std::string const& line) {
            m_log(("qemu: " + line).c_str());
            if (line.empty())
                return;
            // A report starts with the program's name; the lines after it are its hints.
            std::lock_guard<std::mutex> hold(m_lock);
            if (line.rfind(std::string(program) + ": ", 0) == 0 || m_lastError.empty())
                m_lastError = line;
            else
                m_lastError += " " + line;
        },
        &m_stopCopying);
    close(errorRead);
    std::lock_guard<std::mutex> hold(m_lock);
    m_errorsCopied = true;
    m_changed.notify_all();
}

bool QemuProcess::waitErrorsCopied(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_errorsCopied; });
}

bool QemuProcess::waitEnded(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_ended; });
}

std::string QemuProcess::lastError(uint32_t waitMs)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_until(hold, deadline, [&] { return m_ended && m_errorsCopied; });
    return m_ended ? m_lastError : std::string();
}

int QemuProcess::takeConnection()
{
    int const connection = m_connection;
    m_connection = -1;
    return connection;
}

QemuProcess::~QemuProcess()
{
    if (m_pid > 0 && !waitEnded(0)) {
        if (kill(-m_pid, SIGTERM) != 0)
            kill(m_pid, SIGTERM);
        if (!waitEnded(stopTimeoutMs) && kill(-m_pid, SIGKILL) != 0)
            kill(m_pid, SIGKILL);
    }
    if (m_keeper.joinable())
        m_keeper.join();
    // Its last lines, if they come in time; a writer that outlived the group (one
    // that left it) does not hold the host.
    if (!waitErrorsCopied(errorDrainMs))
        m_stopCopying = true;
    if (m_errors.joinable())
        m_errors.join();
    if (m_connection >= 0)
        close(m_connection);
}

}
