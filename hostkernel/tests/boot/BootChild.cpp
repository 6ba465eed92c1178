// The child program of the boot test: what it does is named by its start data.
//   "serve"        the "boot echo" server: answers each request with its code + 1
//                  and its bytes reversed; code 1 ends it with exit code 0x5E
//   "threads"      three threads add 1, 2 and 3; exits with the sum, + 0x100 when
//                  the ended threads are gone from the kernel's count
//   "exit"         exits with 42 while another thread still runs
//   "sleep"        sleeps until killed
//   "privilege"    exits with its own privilege value
//   "kill" + pid   tries to kill that process; exits with the last error
//   "fault"        writes to address 0 on its main thread
//   "threadfault"  writes to address 0 on a second thread while the main thread waits
//   "overflow"     recurses until its stack runs out
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"
#include "runtime/ProcInfo.h"
#include "runtime/RuntimeStart.h"
#include "runtime/String.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

#include <cstdint>

namespace {

// Read at run time, so the compiler cannot turn the faulting store into a trap.
int* volatile nowhere = nullptr;

// Never reached; keeps the recursion from being seen as endless.
uint32_t volatile deepest = 0xFFFFFFFF;

uint32_t deeper(uint32_t depth)
{
    uint8_t volatile pad[256];
    pad[0] = uint8_t(depth);
    if (depth == deepest)
        return 0;
    return deeper(depth + 1) + pad[0];
}

bool startDataIs(char const* mode)
{
    auto const* data = reinterpret_cast<char const*>(Proc::startData());
    uint32_t length = Proc::startLength();
    uint32_t i = 0;
    for (; mode[i]; ++i)
        if (i >= length || data[i] != mode[i])
            return false;
    return i == length || data[i] == 0;
}

uint32_t startWordAfter(uint32_t offset)
{
    auto const* data = reinterpret_cast<uint8_t const*>(Proc::startData());
    if (Proc::startLength() < offset + 4)
        return 0;
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16
        | uint32_t(data[offset + 3]) << 24;
}

[[noreturn]] void sleepForever()
{
    for (;;)
        Thd::sleep(1000);
}

void serve()
{
    Ref<Chn> port = Chn::create(Ref<ConMan>(), String::create("boot echo"));
    for (;;) {
        Ref<InMsg> request = port->receive();
        if (!request)
            Proc::exit(0xBAD);
        uint32_t size = request->size();
        Ref<OutMsg> answer = OutMsg::create(size);
        answer->setCode(request->code() + 1);
        auto const* bytes = static_cast<uint8_t const*>(request->data());
        for (uint32_t i = 0; i < size; ++i)
            answer->write(&bytes[size - 1 - i], 1);
        request->reply(answer);
        if (request->code() == 1)
            Proc::exit(0x5E);
    }
}

class Adder : public Exec {
public:
    Adder(uint32_t* total, uint32_t amount)
        : m_total(total)
        , m_amount(amount)
    {
    }
    void run() override { __atomic_add_fetch(m_total, m_amount, __ATOMIC_SEQ_CST); }

private:
    uint32_t* m_total;
    uint32_t m_amount;
};

void threads()
{
    uint32_t total = 0;
    Ref<Thd> started[3];
    for (uint32_t i = 0; i < 3; ++i) {
        started[i] = Thd::create(Ref<Exec>(new Adder(&total, i + 1)), Thd::defaultPriority, 0x4000,
                                 String::create("adder"));
        started[i]->start();
    }
    for (auto& thread : started)
        if (!thread->wait(5000))
            Proc::exit(0xDEAD);
    // Each ended thread closes its handle; the kernel then ends it.
    uint32_t gone = 0;
    for (int i = 0; i < 200 && !gone; ++i) {
        Ref<ProcInfo> info = Proc::info(Proc::id());
        if (info && info->threadCount() == 1)
            gone = 0x100;
        else
            Thd::sleep(10);
    }
    Proc::exit(total + gone);
}

class Sleeper : public Exec {
public:
    void run() override { sleepForever(); }
};

class Faulter : public Exec {
public:
    void run() override { *nowhere = 1; }
};

}

extern "C" int imageMain(void*, unsigned, void* kernelTable)
{
    if (!runtimeStart(static_cast<KernelTable const*>(kernelTable)))
        return 0;
    if (startDataIs("serve")) {
        serve();
    } else if (startDataIs("threads")) {
        threads();
    } else if (startDataIs("exit")) {
        Ref<Thd> sleeper = Thd::create(Ref<Exec>(new Sleeper));
        sleeper->start();
        Proc::exit(42);
    } else if (startDataIs("sleep")) {
        sleepForever();
    } else if (startDataIs("privilege")) {
        Proc::exit(Proc::privilege());
    } else if (Proc::startLength() == 8 && startWordAfter(0) == 0x6C6C696B) { // "kill"
        if (Proc::kill(startWordAfter(4)))
            Proc::exit(0);
        Proc::exit(KernelCall::lastError());
    } else if (startDataIs("fault")) {
        *nowhere = 1;
    } else if (startDataIs("overflow")) {
        Proc::exit(deeper(0));
    } else if (startDataIs("threadfault")) {
        Ref<Thd> faulter = Thd::create(Ref<Exec>(new Faulter), Thd::defaultPriority, 0x4000, String::create("faulter"));
        faulter->start();
        sleepForever();
    }
    Proc::exit(0xE0);
    return 0;
}
