#pragma once

// QEMU's system emulator as the machine's device model: started under qtest in a
// private 0700 directory, its standard error into the host's log, killed by the
// kernel when the thread that started it ends (that thread lives until stop).

#include "hardware/QtestClient.h"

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

    // The program's path found on PATH; empty when it is not installed.
    static std::string find();

    // Starts "path arguments... -qtest unix:SOCKET -qtest-log /dev/null" with
    // keepDescriptor left open in it and waits for its qtest connection. Null with
    // a message in error when it does not start or connect.
    static std::unique_ptr<QemuProcess> start(std::string const& path, std::vector<std::string> const& arguments,
                                              int keepDescriptor, MachineLog log, std::string& error);
    // Stops it (SIGTERM, then SIGKILL) and waits for it.
    ~QemuProcess();

    pid_t pid() const { return m_pid; }
    // The connected qtest socket, handed over once.
    int takeConnection();

private:
    QemuProcess() = default;
    void keep(std::vector<std::string> const& argv, int keepDescriptor, int errorWrite);
    void copyErrors(int errorRead);
    bool waitEnded(uint32_t timeoutMs);

    MachineLog m_log = nullptr;
    pid_t m_pid = 0;
    int m_forkError = 0;
    int m_connection = -1;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_forked = false;
    bool m_ended = false;
    std::thread m_keeper;
    std::thread m_errors;
};

}
