#pragma once

#include "copyengine/CopyTaskBase.h"
#include "copyengine/sectorcopy/TransferArea.h"
#include "copyengine/sectorcopy/UnitRescue.h"
#include "copyengine/sectorcopy/UnreadableBlocks.h"
#include "copyengine/sectorcopy/WrittenFront.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"
#include "runtime/Sem.h"

#include <atomic>
#include <cstdint>

class PMem;

// How a sector copy moves its chunks: one after another (a writer thread writes
// each chunk while the worker waits), or overlapped in lanes (Rushmove) so that
// the source and the target work at the same time.
enum class SectorCopyMode : uint32_t {
    plain = 0,
    overlapped = 1,
};

// The application's own copy task: every block of a source device to a target
// device, chunk by chunk through transfer buffers, optionally overlapped
// (Rushmove, the overlapped mode: three lanes, each reading a chunk and writing
// it, so that one reads while the others write), optionally gentle with failing media (Carefetch:
// a chunk that fails is left for a rescue pass that copies its units again with
// shrinking reads), and optionally verified (both devices read back and
// compared). Each chunk is read and written in one transfer; units (the
// granularity of errors, retries and rescue) go one at a time only from where a
// transfer came back short. Contiguous chunks are no larger than the platform
// grants (TransferLimit). Blocks that cannot be read are written as zeros and
// logged. Flags and counters that the caller
// polls are atomics written by the worker side; the counters are CopyTaskBase's.
//
// The job runs on one worker thread (Exec::run), which runs the copy pass's first
// lane; SectorCopyJob starts it.
//
// Other images call the operations from configure to checkPause by slot. The task
// is a CopyTask first: its table holds the destructor (slot 1), CopyTask's 28
// operations (2 to 29), then these ten from configure (30) to checkPause (39); a
// slot added to CopyTask moves every one of them.
class SectorCopyTask : public CopyTaskBase {
public:
    static constexpr uint32_t defaultUnitBlocks = 128;
    static constexpr uint32_t defaultBufferBytes = 0x400000;
    static constexpr uint32_t fallbackBufferBytes = 0x100000;
    static constexpr uint32_t pmemAlignment = 0x10000;
    static constexpr uint32_t noRetries = UnitRescue::noRetries;
    // Lanes of the overlapped copy pass, each with a buffer.
    static constexpr uint32_t copyLanes = 3;
    static_assert(copyLanes <= TransferArea::maxBuffers, "a buffer per lane");

    // How the task copies, as configure takes it apart. retries are the plain
    // repeats of a failed unit (noRetries: none, and no narrowing either, but
    // Carefetch's rescue pass always narrows and repeats only the blocks that fail
    // alone). bufferBytes is rounded down to whole units and is at least one unit;
    // 0 units give 0x100000 bytes of 128. contiguous asks for one block of
    // physical memory for the buffers, made with pmemFlag.
    struct Options {
        SectorCopyMode mode = SectorCopyMode::plain;
        uint32_t retries = 0;
        bool carefetch = false;
        bool verify = false;
        uint32_t bufferBytes = defaultBufferBytes;
        uint32_t unitBlocks = defaultUnitBlocks;
        bool contiguous = false;
        bool pmemFlag = false;
    };

    ~SectorCopyTask() override;

    // The options of Options, in its order. Callers reach it by its slot: its
    // arguments stay as they are.
    virtual void configure(SectorCopyMode mode, uint32_t retries, bool carefetch, bool verify, uint32_t bufferBytes,
                           uint32_t unitBlocks, bool contiguous, bool pmemFlag);
    virtual SectorCopyMode mode();
    virtual void copyPass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks);
    virtual void rescuePass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks);
    virtual void verifyPass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks);
    virtual void rescueStep(RescueStep& state, bool complete);
    virtual void initBadMap(uint32_t chunkBlocks, uint32_t total);
    virtual void markBad(uint32_t block);
    virtual bool isBad(uint32_t block);
    // Between units and chunks: a paused task waits here for resume or cancel;
    // true when the pass must stop.
    virtual bool checkPause();

    // The worker's job.
    void run() override;

    // What the lanes of a copy pass share, and one lane's loop (the worker runs the
    // first, threads of their own the others).
    struct CopyLanes;
    void copyLane(CopyLanes& lanes, uint32_t lane);

    // CopyTask; start belongs to the concrete job.
    void pause() override;
    void resume() override;
    void cancel() override;
    // Milliseconds spent in retries and narrowing reads.
    uint32_t getTimeSpent() override;
    uint32_t getStatus() override;
    bool isFinished() override;
    // This task has one target and answers it for every target index.
    uint32_t getWriteErrors(uint32_t target) override;
    uint32_t getVerifyErrors(uint32_t target) override;
    uint32_t getVerifyReadErrors(uint32_t target) override;
    // Signals a semaphore that nothing of this task waits on.
    void wake() override;
    void setVerify(bool verify) override;
    // The blocks of a transfer unit.
    uint32_t getBufferBlocks() override;
    bool isVerified() override;
    bool isCopyDone() override;
    // CopyError::DriveGone once a drive of the copy has gone, else the base's answer.
    uint32_t getErrorCode() override;

    // The blocks written as zeros because they could not be read (for tests and
    // the log); the caller reads it after the task has finished.
    uint32_t zeroedBlocks() const { return m_unreadable.total(); }
    // The first block the copy pass did not write (every block below it was), as
    // the line of a stop names it; read it after the task has finished.
    uint32_t writtenEnd() const { return m_written.end(); }
    uint32_t unitBlocks() const { return m_unitBlocks; }
    bool isCancelled() const { return m_cancelled.load(); }

protected:
    SectorCopyTask(Ref<BlockDev> const& source, Ref<BlockDev> const& target);
    // Whether both semaphores were made.
    bool isComplete() const { return m_resumeSem && m_wakeSem; }

private:
    void applyOptions(Options const& options);
    bool overlapped() const { return m_mode == SectorCopyMode::overlapped; }
    void throttleUnit(std::atomic<uint32_t>& units);
    // A lane between units and chunks: one lane waits out a pause, the others wait
    // for it; true when the pass must stop.
    bool lanePause(CopyLanes& lanes);
    uint32_t laneRetryTime(CopyLanes const& lanes);
    // Reads a chunk into the lane's buffer unit by unit from where a transfer came
    // back short; answers the blocks read; stopped when the pass must end.
    uint32_t readChunk(CopyLanes& lanes, uint32_t lane, uint32_t position, uint32_t count, bool& stopped);
    void freeBadMap();
    // The steps of the verify pass: the target side's buffers, one chunk, the
    // reading of a chunk of one device unit by unit, and (overlapped) the hand-over
    // of a chunk to the target reader, which answers the chunk before to compare.
    struct VerifyRun;
    void addVerifyBuffers(uint8_t** buffers, uint32_t bufferBytes);
    bool verifyChunk(VerifyRun& pass, uint32_t position, uint32_t count);
    bool readVerifyChunk(VerifyRun& pass, BlockDev& device, UnitRescue& rescue, uint32_t position, uint32_t count,
                         uint32_t buffer, uint8_t* map, uint32_t progressBase);
    void compareWithTarget(VerifyRun& pass, uint32_t position, uint32_t count, uint32_t compared);
    // The line naming the drive that went away, when one did, and the first block
    // the target lacks.
    void reportLostDrive();
    // Blocks of the copy pass that a stop kept from the target: counted as read
    // errors when the source has gone, as write errors when the target has (a
    // cancel counts none).
    void countLost(uint32_t blocks);

    uint32_t m_badChunkBlocks = 0;
    uint8_t* m_badMap = nullptr;
    uint32_t m_badMapBytes = 0;
    std::atomic<bool> m_paused { false };
    std::atomic<bool> m_cancelled { false };
    // The passes stop at once: a cancel, or a drive that has gone.
    CopyStop m_stop;
    Ref<Sem> m_resumeSem;
    Ref<Sem> m_wakeSem;
    std::atomic<uint32_t> m_status { CopyStatus::Done };
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_copyDone { false };
    SectorCopyMode m_mode = SectorCopyMode::plain;
    std::atomic<uint32_t> m_unitBlocks { defaultUnitBlocks };
    uint32_t m_retries = 0;
    bool m_contiguous = false;
    bool m_pmemFlag = false;
    bool m_carefetch = false;
    std::atomic<uint32_t> m_timeSpent { 0 };
    UnreadableBlocks m_unreadable;
    // How far the copy pass reached the target without a gap.
    WrittenFront m_written;
};
