/*
 * Starts Xvfb as a child process, which picks its own display number and reports it through a
 * pipe. If a step fails, display() stays empty, so a test checks it before use. The destructor
 * ends the child and waits for it.
 */
#pragma once

// An X server of its own for the tests that look at korvane-view's window.

#include "hostkernel/tests/support/HostProgram.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline bool haveCommand(char const* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// An X server on a free display number, ended with the test.
class XServer {
public:
    XServer()
    {
        int report[2];
        if (pipe(report) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(report[0]);
            int const quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::string const fd = std::to_string(report[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the parent's copy of the write end closed, read() sees the end of the pipe if the
        // child exits without reporting.
        close(report[1]);
        std::string number;
        pollfd wait = { report[0], POLLIN, 0 };
        char digit;
        // The time limit applies to each character, not to the whole number.
        while (poll(&wait, 1, HostProgram::timeLimit(30) * 1000) == 1 && read(report[0], &digit, 1) == 1
               && digit != '\n')
            number += digit;
        close(report[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer()
    {
        // After a failed pipe or fork m_pid is -1, and kill(-1) would signal every process the
        // user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string const& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
