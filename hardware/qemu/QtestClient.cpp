#include "hardware/qemu/QtestClient.h"

#include "hardware/qemu/LineReader.h"
#include "hardware/qemu/QtestAnswer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    readLines(m_socket, [this](std::string const& line) { takeLine(line); });
    fail("QEMU closed the qtest connection");
}

void QtestClient::takeLine(std::string const& line)
{
    if (isQtestInterrupt(line.data(), line.size())) {
        bool raise = false;
        uint32_t number = 0;
        if (parseQtestInterrupt(line.data(), line.size(), InterruptLines::count, raise, number))
            m_lines.set(number, raise);
        else
            fail("QEMU sent \"" + line + "\"");
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_answers.push_back(line);
    m_changed.notify_all();
}

void QtestClient::fail(std::string const& reason)
{
    // Logged before anyone sees the client dead, so that the reason comes first.
    if (m_failed.exchange(true))
        return;
    m_log(("machine: " + reason + "; the machine's hardware is gone").c_str());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_dead = true;
        m_failure = reason;
        m_changed.notify_all();
    }
    m_lines.close();
}

bool QtestClient::run(std::string const& commands, std::vector<uint32_t> const& widths, std::vector<uint32_t>* values)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_dead)
            return false;
        m_answers.clear();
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
            hold.unlock();
            fail("QEMU did not answer within " + std::to_string(answerTimeoutMs / 1000) + " s");
            return false;
        }
        std::string answer = std::move(m_answers.front());
        m_answers.pop_front();
        uint32_t value = 0;
        if (!parseQtestAnswer(answer.data(), answer.size(), widths[i], value)) {
            hold.unlock();
            fail("QEMU answered \"" + answer + "\" to \"" + commandAt(commands, i) + "\"");
            return false;
        }
        if (values)
            values->push_back(value);
    }
    return true;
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
