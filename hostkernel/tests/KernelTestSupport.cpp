/*
 * Sets up what the kernel tests share. A global environment writes a small packet file, attaches
 * the main test thread and keeps the call table that the helpers use afterwards. A numbered call
 * is a round trip through the calling thread's own call block: fields are filled in, call() puts
 * the number there and enters the kernel, and the outputs are read from the same block.
 * OtherProcess runs steps on a second attached thread, one at a time, while the test thread waits.
 */
#include "KernelTestSupport.h"

#include "hostkernel/HostLog.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace KernelTest {

namespace {

KernelTable const* theTable = nullptr;
std::string thePacketPath;
std::string theLogPath;

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Byte i is the low eight bits of i * 7 + 1, so the data starts 1, 8, 15 and repeats after 256
// bytes.
std::string bigData()
{
    std::string data(bigSize, 0);
    for (uint32_t i = 0; i < bigSize; ++i)
        data[i] = static_cast<char>(i * 7 + 1);
    return data;
}

void writePacket(std::string const& path)
{
    struct File {
        char const* name;
        std::string data;
        uint8_t attribute;
    } const files[] = {{iniName, iniText(), 9}, {bigName, bigData(), 0}};
    // Three 56-byte records, of which the loop fills two and leaves the third zero. File data
    // therefore starts at byte 168, in the order of the records.
    std::vector<uint8_t> packet(3 * 56, 0);
    for (int i = 0; i < 2; ++i) {
        std::memcpy(&packet[i * 56], files[i].name, std::strlen(files[i].name));
        putU32(packet, i * 56 + 32, static_cast<uint32_t>(files[i].data.size()));
        packet[i * 56 + 36] = files[i].attribute;
        packet[i * 56 + 38] = 0x22;
        packet[i * 56 + 39] = 0x11;
        packet[i * 56 + 42] = 0x55;
    }
    for (auto const& file : files)
        packet.insert(packet.end(), file.data.begin(), file.data.end());
    // The temporary stream closes at the end of this statement, so the packet is complete before
    // SetUp() passes its path on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), packet.size());
}

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string base = "/tmp/hostkernel-test-" + std::to_string(getpid());
        thePacketPath = base + ".packet";
        theLogPath = base + ".log";
        writePacket(thePacketPath);
        theTable = HostKernel::hostAttachTestThread("tests", thePacketPath.c_str(), theLogPath.c_str());
        ASSERT_NE(theTable, nullptr);
    }
    void TearDown() override
    {
        unlink(thePacketPath.c_str());
        unlink(theLogPath.c_str());
    }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership and
// deletes the object.
auto* const environment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

}

KernelTable const* table() { return theTable; }
std::string const& logPath() { return theLogPath; }

std::string logText()
{
    HostKernel::hostLogFlush();
    std::ifstream in(theLogPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string iniText() { return "[autostart]\nstart=gfx.srv\n"; }

KernelCallBlock* block() { return theTable->callBlock(); }

uint32_t call(uint32_t number)
{
    KernelCallBlock* own = theTable->callBlock();
    own->callNumber = number;
    theTable->kernelCall();
    return own->result;
}

// Returns only after loop() has stored processId, so pid() is valid at once.
OtherProcess::OtherProcess(char const* name) : worker([this, name] { loop(name); })
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return ready; });
}

OtherProcess::~OtherProcess()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    changed.notify_all();
    worker.join();
}

void OtherProcess::run(std::function<void()> step)
{
    // The caller stays blocked until the step has finished, so a step may capture its locals by
    // reference. The step runs with lock held and must not call run() on the same object.
    std::unique_lock<std::mutex> hold(lock);
    pending = std::move(step);
    busy = true;
    changed.notify_all();
    changed.wait(hold, [this] { return !busy; });
}

void OtherProcess::loop(char const* name)
{
    HostKernel::hostAttachTestThread(name);
    std::unique_lock<std::mutex> hold(lock);
    processId = HostKernel::hostTestProcessId();
    ready = true;
    changed.notify_all();
    for (;;) {
        changed.wait(hold, [this] { return busy || quit; });
        // Work is tested before quit, so a step already handed over still runs.
        if (busy) {
            pending();
            busy = false;
            changed.notify_all();
            continue;
        }
        break;
    }
    hold.unlock();
    HostKernel::hostDetachTestThread();
}

}
