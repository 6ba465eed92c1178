#pragma once

#include "app/model/DriveInfoListener.h"
#include "disk/Disk.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"

#include <atomic>
#include <cstdint>

// Estimates on a thread of its own how large a used-areas image of a drive will
// be ("Drive Info Thread"), then tells its listener under the application lock.
class DriveInfoExec : public Exec {
public:
    // Empty when the thread cannot be started. The listener may be empty.
    static Ref<DriveInfoExec> start(Ref<BlockDev> source, Ref<DriveInfoListener> callback);

    void run() override;

    virtual bool isDone();
    // The estimate in 512-byte blocks, once isDone is true.
    virtual uint64_t estimate();
    // A detail record of both keys: its value. No run records any, so always false.
    virtual bool lookup(uint32_t key, uint32_t key2, uint64_t* value);

private:
    DriveInfoExec(Ref<BlockDev> source, Ref<DriveInfoListener> callback);

    Ref<BlockDev> m_source;
    Ref<DriveInfoListener> m_callback;
    uint64_t m_estimate = 0;
    std::atomic<bool> m_done { false };
};
