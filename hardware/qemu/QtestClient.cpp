#include "hardware/qemu/QtestClient.h"

#include "hardware/qemu/QtestAnswer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HostKernel {

namespace {

// Port operations sent in one go: a sector of words or more without a round trip each.
constexpr uint32_t pipelineLength = 256;

char widthLetter(uint32_t width)
{
    return width == 1 ? 'b' : width == 2 ? 'w' : 'l';
}

uint32_t widthMask(uint32_t width)
{
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The index-th line of commands, for the log.
std::string commandAt(std::string const& commands, uint32_t index)
{
    size_t start = 0;
    for (uint32_t i = 0; i < index && start != std::string::npos; ++i) {
        start = commands.find('\n', start);
        if (start != std::string::npos)
            ++start;
    }
    if (start == std::string::npos)
        return std::string();
    return commands.substr(start, commands.find('\n', start) - start);
}

}

std::unique_ptr<QtestClient> QtestClient::create(int socket, InterruptLines& lines, MachineLog log)
{
    std::unique_ptr<QtestClient> client(new QtestClient(socket, lines, log));
    client->m_reader = std::thread([raw = client.get()] { raw->readAnswers(); });
    return client;
}

QtestClient::QtestClient(int socket, InterruptLines& lines, MachineLog log)
    : m_socket(socket)
    , m_log(log)
    , m_lines(lines)
{
}

QtestClient::~QtestClient()
{
    shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    close(m_socket);
}

bool QtestClient::alive()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_dead;
}

std::string QtestClient::failure()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failure;
}

void QtestClient::readAnswers()
{
    for (;;) {
        pollfd waiting { m_socket, POLLIN, 0 };
        int const ready = poll(&waiting, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        std::lock_guard<std::mutex> hold(m_lock);
        if (ready < 0) {
            failLocked(std::string("the qtest connection broke: ") + std::strerror(errno));
            return;
        }
        if (!takeWaitingLocked())
            return;
    }
}

bool QtestClient::takeWaitingLocked()
{
    char buffer[4096];
    for (;;) {
        ssize_t const got = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0) {
            // Its end, or QEMU gone while it wrote (a reset).
            std::string const cut = m_received.rest();
            failLocked(cut.empty() ? "QEMU closed the qtest connection"
                                   : "QEMU closed the qtest connection within the line \"" + cut + "\"");
            return false;
        }
        m_received.append(buffer, size_t(got));
        for (std::string line; m_received.next(line);)
            takeLineLocked(line);
    }
}

void QtestClient::takeLineLocked(std::string const& line)
{
    if (isQtestInterrupt(line.data(), line.size())) {
        bool raise = false;
        uint32_t number = 0;
        if (parseQtestInterrupt(line.data(), line.size(), InterruptLines::count, raise, number))
            m_lines.set(number, raise);
        else
            failLocked("QEMU sent \"" + line + "\"");
        return;
    }
    if (m_dead)
        return;
    if (m_awaited == 0) {
        failLocked("QEMU sent \"" + line + "\" while no command waited for an answer");
        return;
    }
    --m_awaited;
    m_answers.push_back(line);
    m_changed.notify_all();
}

void QtestClient::refuseBegunAnswerLocked()
{
    std::string const begun = m_received.rest();
    if (!begun.empty() && !mayBeQtestInterrupt(begun.data(), begun.size()))
        failLocked("QEMU sent \"" + begun + "\" while no command waited for an answer");
}

void QtestClient::fail(std::string const& reason)
{
    std::lock_guard<std::mutex> hold(m_lock);
    failLocked(reason);
}

void QtestClient::failLocked(std::string const& reason)
{
    // Logged before anyone sees the client dead, so that the reason comes first.
    if (m_dead)
        return;
    m_log(("machine: " + reason + "; the machine's hardware is gone").c_str());
    m_dead = true;
    m_failure = reason;
    m_answers.clear();
    m_awaited = 0;
    m_changed.notify_all();
    m_lines.close();
}

bool QtestClient::run(std::string const& commands, std::vector<uint32_t> const& widths, std::vector<uint32_t>* values)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // What QEMU sent since the last command's answers answers nothing: read it
        // now, so that it is not taken for this command's answer.
        if (!m_dead && takeWaitingLocked())
            refuseBegunAnswerLocked();
        if (m_dead)
            return false;
        m_awaited = widths.size();
    }
    size_t sent = 0;
    while (sent < commands.size()) {
        ssize_t const wrote = ::send(m_socket, commands.data() + sent, commands.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            fail(std::string("the qtest connection broke: ") + std::strerror(errno));
            return false;
        }
        sent += size_t(wrote);
    }
    std::unique_lock<std::mutex> hold(m_lock);
    for (uint32_t i = 0; i < widths.size(); ++i) {
        bool const answered = m_changed.wait_for(hold, std::chrono::milliseconds(answerTimeoutMs),
                                                 [&] { return m_dead || !m_answers.empty(); });
        if (m_dead)
            return false;
        if (!answered) {
            failLocked("QEMU did not answer within " + std::to_string(answerTimeoutMs / 1000) + " s");
            return false;
        }
        std::string answer = std::move(m_answers.front());
        m_answers.pop_front();
        uint32_t value = 0;
        if (!parseQtestAnswer(answer.data(), answer.size(), widths[i], value)) {
            failLocked("QEMU answered \"" + answer + "\" to \"" + commandAt(commands, i) + "\"");
            return false;
        }
        if (values)
            values->push_back(value);
    }
    // A second answer sent with the last one is found before the values count.
    if (takeWaitingLocked())
        refuseBegunAnswerLocked();
    return !m_dead;
}

uint32_t QtestClient::in(uint16_t port, uint32_t width)
{
    return value(std::string("in") + widthLetter(width) + " " + hex(port), width);
}

void QtestClient::out(uint16_t port, uint32_t width, uint32_t value)
{
    send(std::string("out") + widthLetter(width) + " " + hex(port) + " " + hex(value & widthMask(width)));
}

uint32_t QtestClient::value(std::string const& command, uint32_t width)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    std::vector<uint32_t> values;
    if (!run(command + "\n", { width }, &values))
        return widthMask(width);
    return values[0];
}

void QtestClient::send(std::string const& command)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    run(command + "\n", { QtestAnswerWidth::none }, nullptr);
}

void QtestClient::inString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count)
{
    std::lock_guard<std::mutex> command(m_commandLock);
    std::string const one = std::string("in") + widthLetter(width) + " " + hex(port) + "\n";
    for (uint32_t done = 0; done < count;) {
        uint32_t const batch = std::min(count - done, pipelineLength);
        std::string commands;
        for (uint32_t i = 0; i < batch; ++i)
            commands += one;
        std::vector<uint32_t> values;
        if (!run(commands, std::vector<uint32_t>(batch, width), &values)) {
            std::memset(buffer + size_t(done) * width, 0xFF, size_t(count - done) * width);
            return;
        }
        for (uint32_t i = 0; i < batch; ++i)
            std::memcpy(buffer + size_t(done + i) * width, &values[i], width);
        done += batch;
    }
}

void QtestClient::outString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count)
{
    std::lock_guard<std::mutex> command(m_commandLock);
    std::string const prefix = std::string("out") + widthLetter(width) + " " + hex(port) + " ";
    for (uint32_t done = 0; done < count;) {
        uint32_t const batch = std::min(count - done, pipelineLength);
        std::string commands;
        for (uint32_t i = 0; i < batch; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, buffer + size_t(done + i) * width, width);
            commands += prefix + hex(value) + "\n";
        }
        if (!run(commands, std::vector<uint32_t>(batch, QtestAnswerWidth::none), nullptr))
            return;
        done += batch;
    }
}

uint32_t QtestClient::read(uint32_t address, uint32_t width)
{
    return value(std::string("read") + widthLetter(width) + " " + hex(address), width);
}

void QtestClient::write(uint32_t address, uint32_t width, uint32_t value)
{
    send(std::string("write") + widthLetter(width) + " " + hex(address) + " " + hex(value & widthMask(width)));
}

uint32_t QtestClient::indexedIn(uint16_t indexPort, uint32_t index, uint16_t dataPort)
{
    std::lock_guard<std::mutex> command(m_commandLock);
    std::vector<uint32_t> values;
    if (!run("outl " + hex(indexPort) + " " + hex(index) + "\ninl " + hex(dataPort) + "\n",
             { QtestAnswerWidth::none, QtestAnswerWidth::dword }, &values))
        return 0xFFFFFFFFu;
    return values[1];
}

void QtestClient::indexedOut(uint16_t indexPort, uint32_t index, uint16_t dataPort, uint32_t value)
{
    std::lock_guard<std::mutex> command(m_commandLock);
    run("outl " + hex(indexPort) + " " + hex(index) + "\noutl " + hex(dataPort) + " " + hex(value) + "\n",
        { QtestAnswerWidth::none, QtestAnswerWidth::none }, nullptr);
}

bool QtestClient::interceptInterrupts()
{
    std::lock_guard<std::mutex> command(m_commandLock);
    return run("irq_intercept_in ioapic\n", { QtestAnswerWidth::none }, nullptr);
}

}
