// Starts a host-kind program (choice, the boot host, korvane-packet) from a test the
// way this build runs them: directly, or under the emulator the build names where
// the machine cannot run i386 programs. Time limits stretch by the build's factor.
//
//     HostProgram host(KORVANE_CHOICE, {"--packet", packet, "--log", log, "run"});
//     bool endedAlone = host.waitUntil([&] { return closed(readText(log)); }, 120);
//     host.stop();
//
// Header only: the build defines KORVANE_HOST_EMULATOR and KORVANE_TIME_SCALE for
// every test program.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef KORVANE_HOST_EMULATOR
#define KORVANE_HOST_EMULATOR ""
#endif
#ifndef KORVANE_TIME_SCALE
#define KORVANE_TIME_SCALE 1
#endif

struct HostProgramOptions {
    int outputFd = -1; // the child's standard output, when not -1
    int errorFd = -1; // the child's standard error, when not -1
    std::string directory; // the child's working directory, when not empty
    int inputFd = -1; // the child's standard input, when not -1
    bool desktop = false; // keeps DISPLAY and WAYLAND_DISPLAY: choice may open its window
    // Runs it as this user and group, without supplementary groups (the super-user's
    // test runs an ordinary user's program so); -1: as the test.
    int user = -1;
    int group = -1;
};

class HostProgram {
public:
    HostProgram(std::string const& program, std::vector<std::string> const& arguments,
                HostProgramOptions const& options = HostProgramOptions())
    {
        std::vector<std::string> words;
        if (emulated())
            words.push_back(KORVANE_HOST_EMULATOR);
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_child = fork();
        if (m_child == 0) {
            if (options.outputFd >= 0)
                dup2(options.outputFd, 1);
            if (options.errorFd >= 0)
                dup2(options.errorFd, 2);
            if (options.inputFd >= 0)
                dup2(options.inputFd, 0);
            if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
                _exit(126);
            if (options.user >= 0
                && (setgroups(0, nullptr) != 0 || setgid(gid_t(options.group)) != 0
                    || setuid(uid_t(options.user)) != 0))
                _exit(126);
            if (!options.desktop) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    ~HostProgram() { stop(); }
    HostProgram(HostProgram const&) = delete;
    HostProgram& operator=(HostProgram const&) = delete;

    bool started() const { return m_child > 0; }

    // Waits until the program ends, `done` holds or the limit (stretched under
    // emulation) passes; true when the program ended by itself.
    bool waitUntil(std::function<bool()> const& done, int limitSeconds)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit(limitSeconds));
        while (!m_ended && m_child > 0) {
            int status = 0;
            if (waitpid(m_child, &status, WNOHANG) == m_child) {
                m_ended = true;
                m_status = statusOf(status);
                break;
            }
            if ((done && done()) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_ended;
    }

    bool wait(int limitSeconds) { return waitUntil({}, limitSeconds); }

    // Ends a program that still runs and collects it: a termination signal first so
    // that it can remove what it made (its viewer socket), then a kill.
    void stop()
    {
        if (m_child <= 0 || m_ended)
            return;
        kill(m_child, SIGTERM);
        int status = 0;
        for (int tries = 0; tries < 50; ++tries) {
            if (waitpid(m_child, &status, WNOHANG) == m_child) {
                m_status = statusOf(status);
                m_ended = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_child, SIGKILL);
        waitpid(m_child, &status, 0);
        m_status = statusOf(status);
        m_ended = true;
    }

    // Sends the signal to a program that still runs; wait() collects it.
    void signal(int number)
    {
        if (m_child > 0 && !m_ended)
            kill(m_child, number);
    }

    bool ended() const { return m_ended; }
    // Exit status, 128 + signal number, or -1 while it has not ended.
    int status() const { return m_status; }

    static bool emulated() { return KORVANE_HOST_EMULATOR[0] != '\0'; }
    static int timeLimit(int nativeSeconds) { return nativeSeconds * KORVANE_TIME_SCALE; }

    // The start of a shell command line that runs the program (for system or popen).
    static std::string commandLine(std::string const& program)
    {
        return emulated() ? std::string(KORVANE_HOST_EMULATOR) + " " + program : program;
    }

private:
    static int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    pid_t m_child = -1;
    bool m_ended = false;
    int m_status = -1;
};
