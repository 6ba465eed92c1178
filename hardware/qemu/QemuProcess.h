#pragma once

// QEMU's system emulator as the machine's device model: started under qtest in a
// private 0700 directory, its standard error into the host's log, killed by the
// kernel when the thread that started it ends (that thread lives until stop). It
// leads a process group of its own: whatever it started ends with it, and no child
// left holding its standard error can keep the host waiting.

#include "hardware/qemu/QtestClient.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace HostKernel {

class QemuProcess {
public:
    static constexpr char const* program = "qemu-system-i386";
    static constexpr char const* package = "qemu-system-x86";
    static constexpr uint32_t connectTimeoutMs = 20000;
    static constexpr uint32_t stopTimeoutMs = 3000;
    // After QEMU has ended, how long its last messages may take to arrive.
    static constexpr uint32_t errorDrainMs = 1000;

    // The program's path found on PATH; empty when it is not installed.
    static std::string find();

    // Starts "path arguments... -qtest unix:SOCKET -qtest-log /dev/null" with
    // keepDescriptors left open in it and waits for its qtest connection. Null with
    // a message in error when it does not start or connect.
    static std::unique_ptr<QemuProcess> start(std::string const& path, std::vector<std::string> const& arguments,
                                              std::vector<int> const& keepDescriptors, MachineLog log,
                                              std::string& error);
    // Stops its process group (SIGTERM, then SIGKILL) and waits for it.
    ~QemuProcess();

    pid_t pid() const { return m_pid; }
    // The connected qtest socket, handed over once.
    int takeConnection();
    // QEMU's last report on its standard error (its reason, when it failed: the line
    // that starts with its name, and the hint lines after it) once it has ended and its
    // lines are read, waiting up to waitMs for that; empty when it said nothing or
    // still runs.
    std::string lastError(uint32_t waitMs);

private:
    QemuProcess() = default;
    void keep(std::vector<std::string> const& argv, std::vector<int> const& keepDescriptors, int errorWrite);
    void copyErrors(int errorRead);
    bool waitEnded(uint32_t timeoutMs);
    bool waitErrorsCopied(uint32_t timeoutMs);

    MachineLog m_log = nullptr;
    pid_t m_pid = 0;
    int m_forkError = 0;
    int m_connection = -1;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_forked = false;
    bool m_ended = false;
    bool m_errorsCopied = false;
    std::string m_lastError;
    std::atomic<bool> m_stopCopying { false };
    std::thread m_keeper;
    std::thread m_errors;
};

}
