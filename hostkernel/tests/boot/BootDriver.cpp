// The first program of the boot test (stored as "osexec.srv" in its packet): it
// runs threads of its own, starts the child program in its modes, talks to it as
// a server, and prints the closing line before it ends the host.
#include "BootOutput.h"

#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/Proc.h"
#include "runtime/ProcInfo.h"
#include "runtime/RuntimeStart.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

#include <cstdint>

namespace {

constexpr char const* child = "bootchild.exe";

uint32_t length(char const* text)
{
    uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

uint32_t startChild(char const* mode, uint32_t privilege = Proc::ownPrivilege)
{
    return Proc::create(String::create(child), privilege, mode, length(mode));
}

// Starts the child in a mode and waits for its exit code; 0xFFFFFFFF when it did
// not start.
uint32_t runChild(char const* mode, uint32_t privilege = Proc::ownPrivilege)
{
    if (!startChild(mode, privilege))
        return 0xFFFFFFFF;
    return Proc::waitChild();
}

class Recorder : public Exec {
public:
    Recorder(uint32_t* slot, uint32_t value)
        : m_slot(slot)
        , m_value(value)
    {
    }
    void run() override
    {
        Thd::sleep(5);
        *m_slot = m_value;
    }

private:
    uint32_t* m_slot;
    uint32_t m_value;
};

void ownThreads()
{
    uint32_t slots[4] = {};
    Ref<Thd> threads[4];
    for (uint32_t i = 0; i < 4; ++i) {
        threads[i] = Thd::create(Ref<Exec>(new Recorder(&slots[i], i + 10)));
        threads[i]->start();
    }
    bool ended = true;
    for (auto& thread : threads)
        ended = thread->wait(5000) && ended;
    BootOutput::check(ended, "own threads run and end");
    BootOutput::check(slots[0] == 10 && slots[1] == 11 && slots[2] == 12 && slots[3] == 13,
                      "own threads did their work");
    bool distinct = threads[0]->id() != threads[1]->id() && threads[2]->id() != threads[3]->id();
    BootOutput::check(distinct, "threads have handles of their own");
}

// One request of the given size to the echo server: the answer has code + 1 and
// the bytes reversed.
bool echo(Ref<ChnLink> const& link, uint32_t code, uint32_t size)
{
    Ref<OutMsg> request = OutMsg::create(size ? size : 1);
    request->setCode(code);
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t byte = uint8_t(i * 7 + code);
        request->write(&byte, 1);
    }
    Ref<InMsg> answer = link->call(request, 5000);
    if (!answer || answer->code() != code + 1 || answer->size() != size)
        return false;
    auto const* bytes = static_cast<uint8_t const*>(answer->data());
    for (uint32_t i = 0; i < size; ++i)
        if (bytes[size - 1 - i] != uint8_t(i * 7 + code))
            return false;
    return true;
}

void messages()
{
    uint32_t server = startChild("serve");
    BootOutput::check(server != 0, "the server process starts");
    Ref<ChnLink> link = ChnLink::create(String::create("BOOT ECHO"), 5000, 5000);
    BootOutput::check(link && link->isAlive(), "the client connects to the server's port by name");
    if (!link)
        return;
    BootOutput::check(link->peerValue() == server, "the connection names the server's process");
    uint32_t const sizes[] = { 0, 100, 4096, 4097, 70000 };
    char const* const names[] = { "an empty message", "a small message", "a message of 4096 bytes",
                                  "a message of 4097 bytes", "a message of 70000 bytes" };
    for (uint32_t i = 0; i < 5; ++i)
        BootOutput::check(echo(link, 0x10 + i, sizes[i]), names[i]);
    BootOutput::check(echo(link, 1, 8), "the server answers its last request");
    BootOutput::check(Proc::waitChild() == 0x5E, "the server ends with its exit code");
    BootOutput::check(!Proc::info(server), "the ended server is gone");
}

void processes()
{
    BootOutput::check(runChild("threads") == 0x106, "a child's threads start, work and end");
    BootOutput::check(runChild("exit") == 42, "exitProcess ends a process with other threads");
    BootOutput::check(runChild("privilege", 7) == Proc::privilege(), "a child gets no more privilege than its creator");
    BootOutput::check(runChild("privilege", 0) == 0, "a child may get less privilege");

    uint32_t sleeper = startChild("sleep", 0);
    BootOutput::check(sleeper != 0, "a sleeping child starts");
    BootOutput::check(Proc::kill(sleeper), "a child of lower privilege can be killed");
    BootOutput::check(Proc::waitChild() == 0, "the killed child ends with exit code 0");
    BootOutput::check(!Proc::info(sleeper), "the killed child is gone");

    uint8_t killMe[8] = { 'k', 'i', 'l', 'l' };
    uint32_t self = Proc::id();
    for (int i = 0; i < 4; ++i)
        killMe[4 + i] = uint8_t(self >> (8 * i));
    if (!Proc::create(String::create(child), 0, killMe, sizeof killMe))
        BootOutput::check(false, "the killer child starts");
    else
        BootOutput::check(Proc::waitChild() == 0x8502, "a process of lower privilege cannot kill its creator");

    BootOutput::check(runChild("fault") == 0xC0000005, "a program that faults ends with the exception code");
    BootOutput::check(runChild("threadfault") == 0xC0000005, "a fault on any thread ends the whole program");
    BootOutput::check(runChild("overflow") == 0xC0000005,
                      "a program whose stack runs out ends with the exception code");
    BootOutput::check(runChild("privilege") == Proc::privilege(), "programs still start after faults");
    BootOutput::check(Proc::create(String::create("absent.exe"), Proc::ownPrivilege, nullptr, 0) == 0
                          && KernelCall::lastError() == 0x10001,
                      "a program that is not in the packet does not start");
}

}

extern "C" int imageMain(void*, unsigned, void* kernelTable)
{
    if (!runtimeStart(static_cast<KernelTable const*>(kernelTable)))
        return 0;
    BootOutput::text("boot test starts\n");
    ownThreads();
    messages();
    processes();
    BootOutput::summary();
    // Ends the host.
    Sys::command(0x8002);
    return 0;
}
