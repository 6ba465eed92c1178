#pragma once

// What the used-area copy tests over devices in memory share: a source whose
// blocks all differ, a target list, and running a task to its end.

#include "copyengine/CopyTask.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/TList.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kmtest {

inline uint8_t pattern(uint32_t block, uint32_t byte)
{
    return uint8_t(block * 7 + byte + (block >> 8));
}

// Every block different; block 0 holds neither a table nor a boot sector, so the
// plan is the whole device as one run.
inline Ref<MemoryBlockDev> patternDisk(uint32_t blocks)
{
    Ref<MemoryBlockDev> disk = MemoryBlockDev::create(blocks);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* bytes = disk->block(b);
        for (uint32_t i = 0; i < 512; ++i)
            bytes[i] = pattern(b, i);
    }
    return disk;
}

// The options of a job: transfers of bufferBytes, and the On flags of those that
// are on.
struct On {
    enum : uint32_t {
        deferErrors = 1,
        verify = 2,
        overlapIo = 4,
        resize = 8,
    };
};
inline KeenmoveOptions jobOptions(uint32_t bufferBytes, uint32_t on)
{
    KeenmoveOptions options;
    options.bufferBytes = bufferBytes;
    options.deferErrors = (on & On::deferErrors) != 0;
    options.verify = (on & On::verify) != 0;
    options.overlapIo = (on & On::overlapIo) != 0;
    options.resize = (on & On::resize) != 0;
    return options;
}

inline Ref<TList<Ref<BlockDev>>> targetList(std::vector<Ref<BlockDev>> const& devices)
{
    Ref<TList<Ref<BlockDev>>> list = TList<Ref<BlockDev>>::create();
    for (auto const& device : devices)
        list->ins(list->count(), device);
    return list;
}

// Starts the task and waits for its end; false when it did not end in time.
inline bool runToEnd(CopyTask& task, std::chrono::seconds limit = std::chrono::seconds(180))
{
    task.start();
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!task.isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return task.isFinished();
}

}
