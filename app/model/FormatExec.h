#pragma once

#include "runtime/Exec.h"
#include "runtime/Ref.h"

#include <atomic>
#include <cstdint>

// Formats the media chosen for images, one after the other, on a thread of its
// own; the wait dialog polls it. The results are read only once isDone is true.
class FormatExec : public Exec {
public:
    // The whole drive (a host volume on the host) instead of a partition.
    static constexpr uint32_t wholeDrive = 0xFFFFFFFF;

    // Copies the arrays and starts the worker's thread; empty when it cannot.
    static Ref<FormatExec> start(uint32_t const* drives, uint32_t const* partitions, uint32_t count);
    ~FormatExec() override;

    void run() override;

    virtual bool isDone();
    // Medium i was formatted (false past the end).
    virtual bool ok(uint32_t i);
    // The lock of medium i failed on the host (false past the end).
    virtual bool lockFailed(uint32_t i);
    virtual uint32_t count();
    virtual uint32_t const* drives();
    virtual uint32_t const* partitions();

private:
    FormatExec() = default;
    bool allocate(uint32_t count);
    void formatOne(uint32_t i, bool hosted);

    std::atomic<bool> m_done { false };
    bool* m_ok = nullptr;
    uint32_t* m_drives = nullptr;
    uint32_t* m_partitions = nullptr;
    bool* m_lockFailed = nullptr;
    uint32_t m_count = 0;
};
