#pragma once

// The host's end of QEMU's qtest connection: ports, memory and the interrupt
// lines of the I/O APIC. A reader thread takes QEMU's lines apart: answers go to
// the command waiting for them, "IRQ raise N" and "IRQ lower N" set the line's
// level (and the lines are closed when QEMU goes). Only whole lines count: a line
// cut by the connection's end is none. An answer belongs to the command in flight
// or to nothing: one that comes while no command waits (before the next command
// is sent, or after a command's answer) ends the machine's hardware as a wrong
// answer does; what QEMU sent before a command is read before the command goes.
// One lock holds a command (or a pipelined run of them) together; every wait is
// bounded, and once QEMU has gone or stopped answering every operation fails at
// once (reads give all ones).

#include "hardware/qemu/InterruptLines.h"
#include "hardware/qemu/LineReader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HostKernel {

using MachineLog = void (*)(char const* line);

class QtestClient {
public:
    static constexpr uint32_t answerTimeoutMs = 10000;

    // Takes over the connected socket; "IRQ" lines go to lines.
    static std::unique_ptr<QtestClient> create(int socket, InterruptLines& lines, MachineLog log);
    ~QtestClient();

    bool alive();
    // Why the client died (empty while it lives): QEMU closed the connection, did not
    // answer in time, answered other than the command asks (the answer quoted).
    std::string failure();

    uint32_t in(uint16_t port, uint32_t width);
    void out(uint16_t port, uint32_t width, uint32_t value);
    void inString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count);
    void outString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count);
    uint32_t read(uint32_t address, uint32_t width);
    void write(uint32_t address, uint32_t width, uint32_t value);

    // An index port write and a data port access held together (PCI configuration).
    uint32_t indexedIn(uint16_t indexPort, uint32_t index, uint16_t dataPort);
    void indexedOut(uint16_t indexPort, uint32_t index, uint16_t dataPort, uint32_t value);

    // Sends the I/O APIC's inputs here; true when QEMU agreed.
    bool interceptInterrupts();

private:
    QtestClient(int socket, InterruptLines& lines, MachineLog log);
    void readAnswers();
    // Reads and takes apart what the connection holds now (m_lock held); false
    // once it has ended.
    bool takeWaitingLocked();
    void takeLineLocked(std::string const& line);
    // Fails the client when a line that is no interrupt line has begun: QEMU sent
    // it while no command waited (m_lock held).
    void refuseBegunAnswerLocked();
    // One command: its answer's value, or all ones when it failed.
    uint32_t value(std::string const& command, uint32_t width);
    void send(std::string const& command);
    // Sends the commands (a line each) in one go and reads one answer each: widths[i]
    // the width of command i's read (QtestAnswerWidth::none: it reads nothing), values
    // the reads' values. False (and the client dead) when an answer is not exactly
    // what the command asks for (QtestAnswer.h) or does not come in time.
    bool run(std::string const& commands, std::vector<uint32_t> const& widths, std::vector<uint32_t>* values);
    void fail(std::string const& reason);
    void failLocked(std::string const& reason);

    int m_socket;
    MachineLog m_log;
    std::mutex m_commandLock;
    std::mutex m_lock; // the state below, and reading the connection
    std::condition_variable m_changed;
    LineBuffer m_received;
    std::deque<std::string> m_answers;
    size_t m_awaited = 0; // answers the commands in flight wait for and have not had
    bool m_dead = false;
    std::string m_failure;
    InterruptLines& m_lines;
    std::thread m_reader;
};

}
