#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <cstdint>

// Runs the shared-memory transfers of one block device on a thread of its own,
// one request at a time, so that a task can read from one device while another
// writes. The owner submits a request, does other work, and collects the result;
// it must call quit() before dropping its reference, or the thread waits for ever.
// Exactly two threads touch it: the owner and its own thread.
class COPYENGINE_API AsyncBlockDev : public Exec {
public:
    // Empty Ref when the semaphores or the thread cannot be had.
    static Ref<AsyncBlockDev> create(Ref<BlockDev> device);

    ~AsyncBlockDev() override;

    // False while a request is pending; otherwise the request is under way.
    bool submitRead(uint32_t start, uint32_t count, uint32_t byteOffset);
    bool submitWrite(uint32_t start, uint32_t count, uint32_t byteOffset);
    // The blocks the pending request of that kind did, once it is done; 0 at once
    // when nothing of that kind is pending.
    uint32_t waitRead();
    uint32_t waitWrite();
    // Returns when the pending request is done and leaves its result to collect.
    // Only while a request is pending.
    void waitIdle();
    // Ends the thread after the request it may be carrying out.
    void quit();

    // The thread body.
    void run() override;

    enum Request : uint32_t { None = 0, Read = 1, Write = 2, Quit = 5 };

private:
    explicit AsyncBlockDev(Ref<BlockDev> const& device);
    bool submit(uint32_t code, uint32_t start, uint32_t count, uint32_t byteOffset);
    uint32_t collect(uint32_t code);

    Ref<BlockDev> m_device;
    uint32_t m_start = 0;
    uint32_t m_count = 0;
    uint32_t m_byteOffset = 0;
    uint32_t m_result = 0;
    Ref<Sem> m_requestSem;
    Ref<Sem> m_doneSem;
    bool m_busy = false;
    uint32_t m_code = None;
    bool m_started = false;
};
