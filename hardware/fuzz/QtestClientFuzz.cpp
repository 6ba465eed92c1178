// QEMU's side of the qtest connection from outside bytes: the client's commands
// (port and memory reads of each width, a pipelined string read, a PCI
// configuration read, writes, the interrupt intercept) are answered line by
// line from the input, "IRQ" lines mixed in, until the input ends and QEMU
// closes the connection. Every operation ends; a read gives a value within its
// width, all ones once the client is dead; a dead client stays dead.
//
// Input: u8 count of operations (at most 16), a u8 code for each, then QEMU's
// lines: each command is answered by the next lines up to and including the
// first that is not an "IRQ" line.
#include "hardware/machine/MachineFirmware.h"
#include "hardware/qemu/InterruptLines.h"
#include "hardware/qemu/QtestClient.h"
#include "testsupport/FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HostKernel;

namespace {

constexpr uint32_t operationsMax = 16;
constexpr uint32_t stringWords = 4;
constexpr uint16_t port = 0x1F0;
constexpr uint32_t address = 0xFEBF0000;
// The configuration address of bus 0, device 0, function 0, offset 0.
constexpr uint32_t configEnable = 0x80000000;

enum Operation : uint8_t {
    inByte,
    inWord,
    inLong,
    readByte,
    readWord,
    readLong,
    inWords,
    configRead,
    outByte,
    writeLong,
    intercept,
    operationCount
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void noLog(char const*)
{
}

uint32_t widthMask(uint32_t width)
{
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// QEMU: answers each command it reads with the script's next lines, and closes
// the connection once the script has none left.
void playQemu(int socket, std::string const& script)
{
    size_t at = 0;
    std::string received;
    char buffer[1024];
    for (;;) {
        ssize_t const got = read(socket, buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, size_t(got));
        for (size_t end; (end = received.find('\n')) != std::string::npos;) {
            received.erase(0, end + 1);
            if (at >= script.size()) {
                shutdown(socket, SHUT_RDWR);
                return;
            }
            size_t next = at;
            for (;;) {
                size_t const lineEnd = script.find('\n', next);
                size_t const stop = lineEnd == std::string::npos ? script.size() : lineEnd + 1;
                bool const irq = script.compare(next, 4, "IRQ ") == 0;
                next = stop;
                if (!irq || next >= script.size())
                    break;
            }
            std::string const answer = script.substr(at, next - at);
            at = next;
            // The script's last lines go out with the connection's end, so that
            // no command waits for an answer that will not come.
            if (send(socket, answer.data(), answer.size(), MSG_NOSIGNAL) < 0 || at >= script.size()) {
                shutdown(socket, SHUT_RDWR);
                return;
            }
        }
    }
    shutdown(socket, SHUT_RDWR);
}

// A read of that width: within it, and all ones from a dead client.
void requireRead(uint32_t value, uint32_t width, bool wasDead)
{
    require((value & ~widthMask(width)) == 0);
    if (wasDead)
        require(value == widthMask(width));
}

// The width each read operation takes.
uint32_t widthOf(uint8_t operation)
{
    switch (operation) {
    case inByte:
    case readByte:
        return 1;
    case inWord:
    case readWord:
        return 2;
    default:
        return 4;
    }
}

void operate(QtestClient& client, uint8_t code)
{
    bool const wasDead = !client.alive();
    uint8_t const operation = code % operationCount;
    switch (operation) {
    case inByte:
    case inWord:
    case inLong:
        requireRead(client.in(port, widthOf(operation)), widthOf(operation), wasDead);
        break;
    case readByte:
    case readWord:
    case readLong:
        requireRead(client.read(address, widthOf(operation)), widthOf(operation), wasDead);
        break;
    case inWords: {
        uint8_t words[stringWords * 2];
        std::memset(words, 0x5A, sizeof words);
        client.inString(port, 2, words, stringWords);
        if (wasDead)
            for (uint8_t byte : words)
                require(byte == 0xFF);
        break;
    }
    case configRead:
        requireRead(client.indexedIn(PciPort::configIndex, configEnable, PciPort::configData), 4, wasDead);
        break;
    case outByte:
        client.out(port, 1, 0x1234);
        break;
    case writeLong:
        client.write(address, 4, 0xDEADBEEF);
        break;
    default:
        client.interceptInterrupts();
        break;
    }
    // Once dead, for good.
    require(!wasDead || !client.alive());
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    TestKit::FuzzInput input(data, size);
    uint8_t count = 0;
    if (!input.value(count))
        return 0;
    std::vector<uint8_t> codes(count % (operationsMax + 1));
    if (!input.take(codes.data(), codes.size()))
        return 0;
    std::string script;
    for (char c = 0; input.value(c);)
        script.push_back(c);

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return 0;
    std::thread qemu(playQemu, sockets[1], script);
    {
        InterruptLines lines;
        std::unique_ptr<QtestClient> client = QtestClient::create(sockets[0], lines, noLog);
        for (uint8_t code : codes)
            operate(*client, code);
        // The client closes its end as it goes, which ends QEMU's reads.
    }
    qemu.join();
    close(sockets[1]);
    return 0;
}
