#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"

#include <cstdint>

// The codes of CopyTask::getStatus. A caller learns the end of a task from
// CopyTask::isFinished, not from the status.
namespace CopyStatus {
constexpr uint32_t Done = 0; // ended, or any state without a code of its own
constexpr uint32_t Copying = 2;
constexpr uint32_t Preparing = 3; // only the application's sector copy task
constexpr uint32_t Retrying = 4; // the pass over deferred failed areas
constexpr uint32_t Verifying = 5;
constexpr uint32_t Idle = 7; // created, not started, or planning
constexpr uint32_t Resizing = 8; // growing the last partition of the target
}

// End codes of the copy tasks (getErrorCode).
namespace CopyError {
// The target ends before data of the source: the copy ended without those
// blocks (getBlocksNotCopied). No failure of the task.
constexpr uint32_t TargetTooSmall = 0x00002001;
// A drive of the copy went away for good (BlockDevFlags::gone): the copy stopped
// where it was (fatal, bit 31).
constexpr uint32_t DriveGone = 0x80002002;
// A file system of the source is larger than its room on a target (see
// FileSystemRoom): refused before anything was written (fatal, bit 31).
constexpr uint32_t FileSystemTooLarge = 0x80001008;
// The same for a file system that is larger than the source itself (its boot
// sector counts blocks past the source's end): the source is inconsistent.
constexpr uint32_t FileSystemPastSource = 0x80001009;
// An image made of such a source: no disk of the source's size takes it, and it
// is never called verified. No failure of the task: the image is written, and
// the report tells.
constexpr uint32_t ImageOfInconsistentSource = 0x00002003;

// Codes that end a task without a failure: what they say belongs in its report.
constexpr bool isNotice(uint32_t code)
{
    return code == TargetTooSmall || code == ImageOfInconsistentSource;
}
}

// Why a growth of the last partition that was asked for was not made
// (CopyTask::getGrowthDeclined); decided before the first write.
namespace GrowthDeclined {
constexpr uint32_t none = 0;
// The source's partition table has problems: entries past the disk's end or
// overlapping, a broken chain of extended tables.
constexpr uint32_t tableProblems = 1;
// The table protects another kind of table (a GPT disk's 0xEE entry).
constexpr uint32_t notMbr = 2;
// The table names no data partition.
constexpr uint32_t noDataPartition = 3;
// The last data partition of the table does not lie after every other one.
constexpr uint32_t lastNotAtEnd = 4;
// A volume without table whose boot sector also holds a table entry over it.
constexpr uint32_t entryOverVolume = 5;
// A data partition's file system takes more blocks than its table entry gives
// it: the table does not hold its file system.
constexpr uint32_t fileSystemPastEntry = 6;
// The last partition's file system would not grow with it: a kind that does not
// grow, one copied whole (not recognised, or its records cannot be read safely),
// or no room for its grown tables at that size.
constexpr uint32_t fileSystemNotGrown = 7;
// Of those, a FAT or NTFS file system (its boot sector says so) with a damaged
// record, copied whole because its used areas cannot be known.
constexpr uint32_t fileSystemDamaged = 8;
}

// The one interface through which a caller starts, pauses, resumes, cancels,
// throttles and watches a copy. A task runs its job on a worker thread of its own;
// these operations are called from other threads and only read or write the
// task's flags and counters. Counters count blocks. Per-target queries take a
// target index in the order of the target list given at creation and answer 0
// for an index beyond it. Other images call these by slot, so their order is fixed.
//
// Pause, resume and cancel wait for nothing: each sets a flag or wakes the worker,
// which acts when it next looks: the used-area tasks before each chunk, the sector
// copy task between its units and chunks.
// - pause: the worker stops there and waits for resume or cancel.
// - resume: a paused worker goes on. A used-area task acts only when it is paused
//   and has a worker; the sector copy task keeps a resume that finds it running
//   for its next pause, which then does not hold.
// - cancel: on a paused task, the worker leaves its passes, releases the transfer
//   memory and ends, and the task reports isFinished. On a task that runs, the
//   kinds differ: a used-area task ignores the cancel, while the sector copy task
//   stops its passes at the next chunk boundary (a failing unit's retries give up
//   at once). Before the start a used-area task ignores it; a sector copy task
//   started after it stops at its first chunk boundary, before it writes.
// A caller ends any running task by pause followed by cancel.
class COPYENGINE_API CopyTask : public Object {
public:
    ~CopyTask() override;

    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    // After every everyChunks chunks the worker sleeps sleepMs milliseconds.
    virtual void setThrottle(uint32_t sleepMs, uint32_t everyChunks) = 0;
    virtual uint32_t getTimeSpent() = 0;
    // Blocks that the current pass transfers, and those it has transferred.
    virtual uint32_t getTotalBlocks() = 0;
    virtual uint32_t getBlocksDone() = 0;
    virtual uint32_t getStatus() = 0;
    virtual bool isFinished() = 0;
    virtual uint32_t getReadErrors() = 0;
    virtual uint32_t getWriteErrors(uint32_t target) = 0;
    virtual uint32_t getTotalWriteErrors() = 0;
    virtual uint32_t getVerifyErrors(uint32_t target) = 0;
    virtual uint32_t getTotalVerifyErrors() = 0;
    virtual uint32_t getVerifyReadErrors(uint32_t target) = 0;
    virtual uint32_t getTotalVerifyReadErrors() = 0;
    virtual void wake() = 0;
    virtual bool getVerify() = 0;
    virtual void setVerify(bool verify) = 0;
    // Bytes of one transfer buffer, and that size in blocks.
    virtual uint32_t getBufferBytes() = 0;
    virtual uint32_t getBufferBlocks() = 0;
    // Finished with verification.
    virtual bool isVerified() = 0;
    // The copy pass (and the pass over deferred areas) is over.
    virtual bool isCopyDone() = 0;
    // 0 when none; bit 31 marks a fatal error.
    virtual uint32_t getErrorCode() = 0;
    // With CopyError::TargetTooSmall: the source's blocks that did not fit the
    // (smallest) target; else 0.
    virtual uint32_t getBlocksNotCopied();
    // A growth asked for that the task declined: why (GrowthDeclined), else 0.
    virtual uint32_t getGrowthDeclined();
    // A write to a target has gone out since the task was made (counted when it
    // is submitted, whether it took or not): false only while every target is as
    // it was. A task that does not tell answers true.
    virtual bool isTargetTouched();

protected:
    CopyTask() = default;
};
