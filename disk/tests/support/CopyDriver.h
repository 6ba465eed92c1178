#pragma once

// What the copy drivers run by the benchmarks in bench/ share: log lines to
// standard error, number arguments and opening the source and target images.

#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/OutStrm.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace CopyDriver {

class ErrorOutStrm final : public OutStrm {
public:
    uint32_t write(void const* source, uint32_t count) override;
};

// False unless the whole text is a number (decimal, 0x hexadecimal or 0 octal)
// that fits 32 bits.
bool number(char const* text, uint32_t& value);

// Opens both image files; false, with "PROGRAM: cannot open PATH" on standard
// error for the first that failed, unless both opened.
bool openImages(char const* program, std::string const (&paths)[2], bool direct, Ref<ImageFileBlockDev>& source,
                Ref<ImageFileBlockDev>& target);

template <class Task> bool waitForRelease(Task& task, uint32_t releaseMs = 10000);

// Waits until the task has finished and its threads have let go of it (and with
// it of the disks): the caller's reference is then the only one. False when the
// task does not finish within finishMs or is not let go within releaseMs of that.
template <class Task> bool waitForEnd(Task& task, uint32_t releaseMs = 10000, uint32_t finishMs = 60 * 60 * 1000)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(finishMs);
    while (!task.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return waitForRelease(task, releaseMs);
}

// Waits, once the task has finished, until its threads have let go of it: false
// when that does not happen within releaseMs.
template <class Task> bool waitForRelease(Task& task, uint32_t releaseMs)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(releaseMs);
    while (task.counterRef() > 1) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when the task ended without an end code (a target too small for the
// source's data among them); otherwise a line "PROGRAM: the copy ended with code
// 0xN, N blocks not copied" on standard error.
template <class Task> bool endedWithoutCode(char const* program, Task& task)
{
    uint32_t const code = task.getErrorCode();
    if (code == 0)
        return true;
    std::fprintf(stderr, "%s: the copy ended with code 0x%x, %u blocks not copied\n", program, unsigned(code),
                 unsigned(task.getBlocksNotCopied()));
    return false;
}

}
