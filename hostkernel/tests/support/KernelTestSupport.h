#pragma once

// The test binary's kernel: the main test thread is attached to a kernel process
// once; other processes are made on worker threads or directly in the kernel.

#include "hostkernel/tests/support/TestAttach.h"
#include "runtime/KernelInterface.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace KernelTest {

KernelTable const* table();
std::string const& logPath();
// Everything the host wrote to its log so far.
std::string logText();

// The packet's files.
constexpr char const* iniName = "autostart.ini";
std::string iniText();
constexpr char const* bigName = "big.bin";
constexpr uint32_t bigSize = 5000;
// Small program images (see TinyImage.h): each ends its process with the exit
// code named.
constexpr char const* startDataProgram = "startdata.exe"; // the first word of its start data
constexpr char const* privilegeProgram = "privilege.exe"; // its own privilege value
constexpr char const* relocatedProgram = "relocated.exe"; // a word of its data, read through a relocation
constexpr uint32_t relocatedWord = 0x1234ABCD;
constexpr char const* faultProgram = "fault.exe"; // reads address 0
constexpr char const* brokenProgram = "broken.exe"; // a program image cut short
constexpr char const* illegalProgram = "illegal.exe"; // an undefined instruction
constexpr char const* divideProgram = "divide.exe"; // a division by zero
constexpr uint32_t packetFileCount = 9;

// Makes a numbered call from the calling thread's block; answers the result.
uint32_t call(uint32_t number);
KernelCallBlock* block();
// The same from another kernel thread's own block.
uint32_t callOn(KernelCallBlock* own, uint32_t number);

// A child of the test thread's process whose main thread, started by the kernel,
// runs start at once with argument as its start argument; its process id, or 0.
uint32_t startChild(char const* name, uint32_t privilege, KernelThreadStart start, void* argument);

// Waits (5 s at most) for the child this thread created last and answers its exit code.
bool waitChild(uint32_t& code);
// The process is no more: asking for its information fails with "no such process".
bool processGone(uint32_t pid);

// A kernel process on a thread of its own; run() executes a step there and waits.
class OtherProcess {
public:
    explicit OtherProcess(char const* name);
    ~OtherProcess();
    void run(std::function<void()> step);
    uint32_t pid() const { return processId; }

private:
    void loop(char const* name);
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> pending;
    bool busy = false;
    bool quit = false;
    bool ready = false;
    uint32_t processId = 0;
    std::thread worker;
};

}
