#pragma once

#include "runtime/Exec.h"
#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A kernel thread that runs an Exec once it is started. The thread exists (and
// waits) from create on; dropping the last Ref before start cancels it, so the
// body never runs. Other images call the operations by slot, so their order is fixed.
class OSCORE_API Thd : public Object {
public:
    static constexpr uint32_t defaultPriority = 8;
    static constexpr uint32_t defaultStackSize = 0x1000;
    // Asks for the machine's default priority (KernelTable::machineQuery kind 0).
    static constexpr uint32_t machinePriority = 0xFFFFFFFFu;
    static constexpr uint32_t noId = 0;

    static Ref<Thd> create(Ref<Exec> exec);
    static Ref<Thd> create(Ref<Exec> exec, uint32_t priority);
    static Ref<Thd> create(Ref<Exec> exec, uint32_t priority, uint32_t stackSize);
    static Ref<Thd> create(Ref<Exec> exec, uint32_t priority, uint32_t stackSize, Ref<String> name);

    // Suspends the calling thread; 0 returns at once.
    static void sleep(uint32_t milliseconds);
    // Sets the calling thread's priority; 0xFFFFFFFF does nothing.
    static void priority(uint32_t priority);
    // Whether the calling thread was cancelled; false for a thread Thd did not start.
    static bool cancelled();
    // The calling thread's name (empty when it has none).
    static Ref<String> name();
    // The calling thread's identifier, as the kernel gives it.
    static uint32_t currentId();
    // Ends the calling thread.
    static void exit();

    ~Thd() override;

    // Lets the thread run its body; later calls do nothing.
    virtual void start() = 0;
    // Marks the thread cancelled; one that has not started skips its body.
    virtual void cancel() = 0;
    // The kernel's thread handle; noId when the kernel made no thread.
    virtual uint32_t id() = 0;
    // Waits for the body to return: true when it did within the time.
    virtual bool wait(uint32_t milliseconds) = 0;
    virtual void wait() = 0;

protected:
    Thd() = default;
};
