#include "copyengine/sectorcopy/SectorCopyTask.h"

#include "copyengine/sectorcopy/SectorWriter.h"
#include "copyengine/sectorcopy/TargetReader.h"
#include "platform/blockdev/TransferLimit.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/Mon.h"
#include "runtime/PMem.h"
#include "runtime/Thd.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t blockBytes = TransferArea::blockBytes;
// The rescue pass hands pieces over from a second buffer.
constexpr uint32_t rescueBuffers = 2;
uint32_t copyBuffersOf(SectorCopyMode mode)
{
    return mode == SectorCopyMode::overlapped ? SectorCopyTask::copyLanes : rescueBuffers;
}
constexpr uint32_t verifyBuffers = 4;
constexpr uint32_t targetBufferInPlainVerify = 2;
// Units above this size would not fit a buffer size in 32 bits.
constexpr uint64_t largestUnitBytes = 0x80000000u;

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Copies in one program print at the same moments, so every line goes through a
// printer of its own that writes it whole.
void printLine(char const* text)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << text)->endl();
}

// A writer or target reader with the thread that runs it.
template <class Helper> struct HelperThread {
    Ref<Sem> ack;
    Ref<Helper> helper;
    Ref<Thd> thread;

    bool start(Ref<BlockDev> const& device, TransferArea const& area, CopyStop* stop)
    {
        ack = Sem::create(0);
        if (!ack)
            return false;
        helper = Helper::create(device, ack, area, stop);
        if (!helper)
            return false;
        thread = Thd::create(Ref<Exec>::upcast(helper));
        if (!thread)
            return false;
        thread->start();
        return true;
    }

    // Hands a chunk over and waits until the thread has taken it (overlapped) or
    // dealt with it (plain).
    void handOver(uint32_t index, uint32_t start, uint32_t count)
    {
        helper->setChunk(index, start, count);
        helper->post();
        ack->wait();
    }

    void finish()
    {
        if (!thread)
            return;
        helper->stop();
        helper->post();
        ack->wait();
        thread->wait();
    }
};

}

SectorCopyTask::SectorCopyTask(Ref<BlockDev> const& source, Ref<BlockDev> const& target)
    : CopyTaskBase(source, target, false)
    , m_resumeSem(Sem::create(0))
    , m_wakeSem(Sem::create(0))
{
    m_bufferBytes.store(defaultBufferBytes);
}

SectorCopyTask::~SectorCopyTask()
{
    freeBadMap();
}

void SectorCopyTask::configure(SectorCopyMode mode, uint32_t retries, bool carefetch, bool verify, uint32_t bufferBytes,
                               uint32_t unitBlocks, bool contiguous, bool pmemFlag)
{
    applyOptions({ mode, retries, carefetch, verify, bufferBytes, unitBlocks, contiguous, pmemFlag });
}

void SectorCopyTask::applyOptions(Options const& options)
{
    m_mode = options.mode == SectorCopyMode::overlapped ? SectorCopyMode::overlapped : SectorCopyMode::plain;
    m_retries = options.retries;
    m_carefetch = options.carefetch;
    m_verify.store(options.verify);
    m_contiguous = options.contiguous;
    m_pmemFlag = options.pmemFlag;
    uint32_t const bufferBytes = options.bufferBytes;
    uint32_t const unitBlocks = options.unitBlocks;
    uint64_t const unitBytes = uint64_t(unitBlocks) * blockBytes;
    if (unitBytes == 0 || unitBytes > largestUnitBytes) {
        m_bufferBytes.store(fallbackBufferBytes);
        m_unitBlocks.store(defaultUnitBlocks);
        return;
    }
    // The unit fits 32 bits here; 32-bit arithmetic keeps the freestanding build
    // free of 64-bit division helpers.
    uint32_t const unit = uint32_t(unitBytes);
    uint32_t bytes = bufferBytes - bufferBytes % unit;
    if (bytes < unitBytes)
        bytes = uint32_t(unitBytes);
    m_bufferBytes.store(bytes);
    m_unitBlocks.store(unitBlocks);
}

SectorCopyMode SectorCopyTask::mode()
{
    return m_mode;
}

void SectorCopyTask::rescueStep(RescueStep& state, bool complete)
{
    advanceRescueStep(state, complete);
}

void SectorCopyTask::initBadMap(uint32_t chunkBlocks, uint32_t total)
{
    freeBadMap();
    if (chunkBlocks == 0)
        return;
    // One bit per chunk, whole bytes.
    uint64_t const chunks = (uint64_t(total) + 8 * uint64_t(chunkBlocks) - 1) / chunkBlocks;
    m_badChunkBlocks = chunkBlocks;
    m_badMapBytes = uint32_t(chunks / 8);
    m_badMap = static_cast<uint8_t*>(Heap::alloc(m_badMapBytes));
    if (m_badMap)
        Mem::fill8(m_badMap, m_badMapBytes, 0);
    else
        m_badMapBytes = 0;
}

void SectorCopyTask::markBad(uint32_t block)
{
    if (m_badChunkBlocks == 0)
        return;
    uint32_t const chunk = block / m_badChunkBlocks;
    // Lanes mark chunks that share a byte of the map.
    if (chunk / 8 < m_badMapBytes)
        __atomic_fetch_or(&m_badMap[chunk / 8], uint8_t(1u << (chunk % 8)), __ATOMIC_RELAXED);
}

bool SectorCopyTask::isBad(uint32_t block)
{
    if (m_badChunkBlocks == 0)
        return false;
    uint32_t const chunk = block / m_badChunkBlocks;
    return chunk / 8 < m_badMapBytes && (m_badMap[chunk / 8] & (1u << (chunk % 8))) != 0;
}

void SectorCopyTask::freeBadMap()
{
    Heap::free(m_badMap);
    m_badMap = nullptr;
    m_badMapBytes = 0;
    m_badChunkBlocks = 0;
}

bool SectorCopyTask::checkPause()
{
    if (!m_paused.load())
        return false;
    m_resumeSem->wait();
    m_paused.store(false);
    return m_cancelled.load();
}

void SectorCopyTask::throttleUnit(std::atomic<uint32_t>& units)
{
    uint32_t const unitCounter = units.fetch_add(1) + 1;
    uint32_t const sleepMs = throttleSleepMs();
    uint32_t const every = throttleEvery();
    if (sleepMs != 0 && every != 0 && unitCounter % every == 0)
        Thd::sleep(sleepMs);
}

void SectorCopyTask::run()
{
    m_status.store(CopyStatus::Preparing);
    uint32_t const sourceBlocks = m_source->blockCount();
    uint32_t const targetBlocks = m_target->blockCount();
    uint32_t const total = smaller(sourceBlocks, targetBlocks);

    printLine(m_carefetch ? "Carefetch is on" : "Carefetch is off");

    uint8_t* buffers[verifyBuffers] = {};
    Ref<PMem> memory;
    bool usable = true;
    // The passes move 512-byte blocks; another block size would overrun the buffers.
    if (m_source->blockSize() != blockBytes || m_target->blockSize() != blockBytes) {
        printLine("Sector copy: both devices must have 512-byte blocks; nothing copied");
        usable = false;
    }

    if (usable && m_contiguous) {
        // A chunk no larger than the platform grants, in whole units; a unit must fit one.
        uint32_t bytes = smaller(m_bufferBytes.load(), TransferLimit::contiguousBytes());
        if (m_unitBlocks.load() > bytes / blockBytes)
            m_unitBlocks.store(bytes / blockBytes);
        bytes -= bytes % (m_unitBlocks.load() * blockBytes);
        m_bufferBytes.store(bytes);
        memory = PMem::create(bytes * (m_verify.load() ? verifyBuffers : copyBuffersOf(m_mode)), m_pmemFlag,
                              pmemAlignment);
        if (memory) {
            m_source->attach(memory);
            m_target->attach(memory);
        } else {
            m_contiguous = false;
        }
    }
    if (usable && !m_contiguous) {
        for (uint32_t i = 0; i < copyBuffersOf(m_mode); ++i) {
            buffers[i] = static_cast<uint8_t*>(Heap::alloc(m_bufferBytes.load()));
            usable = usable && buffers[i];
        }
        if (!usable)
            printLine("Sector copy: not enough memory for the transfer buffers; nothing copied");
    }

    uint32_t const bufferBlocks = m_bufferBytes.load() / blockBytes;
    if (usable) {
        initBadMap(bufferBlocks, total);
        if (m_carefetch && total != 0 && !m_badMap) {
            // Without the map no failed chunk would be copied again.
            printLine("Sector copy: no memory for the bad-chunk map; copying without Carefetch");
            m_carefetch = false;
        }
        m_total.store(total);
        copyPass(total, buffers, memory.get(), bufferBlocks);
        if (!m_stop.requested() && m_carefetch)
            rescuePass(total, buffers, memory.get(), bufferBlocks);
        m_copyDone.store(true);
        if (!m_stop.requested() && m_verify.load())
            verifyPass(total, buffers, memory.get(), bufferBlocks);
        reportLostDrive();
    } else {
        m_total.store(total);
        m_readErrors.store(total);
    }
    m_unreadable.flush();

    m_target->attach(Ref<PMem>());
    m_source->attach(Ref<PMem>());
    // A copy stopped by a drive that went away has done what reached the target
    // without a gap, as its stop line says; any other end counts every block.
    m_blocksDone.store(m_stop.lostDrive() ? m_written.end() : total);
    for (uint8_t* buffer : buffers)
        Heap::free(buffer);
    freeBadMap();
    // The target's end cut the copy short: the source's blocks past it are missing.
    if (usable && !m_stop.requested() && sourceBlocks > targetBlocks)
        reportNotCopied(sourceBlocks - targetBlocks);
    m_finished.store(true);
}

// What the lanes of a copy pass share. Overlapped, each lane reads a chunk into its
// own buffer and writes it from there, then takes the next chunk nobody has taken:
// while one lane reads, the others write, and no chunk passes from thread to
// thread. A plain copy has one lane, whose chunks a writer thread writes one after the
// other.
struct SectorCopyTask::CopyLanes {
    uint32_t total = 0;
    uint32_t bufferBlocks = 0;
    TransferArea const* area = nullptr;
    std::atomic<uint32_t> nextChunk { 0 };
    std::atomic<uint32_t> units { 0 };
    UnitRescue* readers[copyLanes] = {};
    // Overlapped: each lane's writer, used on the lane's own thread.
    SectorWriter* writers[copyLanes] = {};
    // Plain: the writer thread.
    HelperThread<SectorWriter>* writerThread = nullptr;
    // One lane (the holder) waits out a pause; the others park on the gate until
    // it is over.
    Ref<Mon> pauseLock;
    Ref<Sem> pauseGate;
    bool pauseHeld = false;
    uint32_t parked = 0;
};

namespace {

// The body of a lane's own thread.
class CopyLane : public Exec {
public:
    CopyLane(SectorCopyTask& task, SectorCopyTask::CopyLanes& lanes, uint32_t lane)
        : m_task(task)
        , m_lanes(lanes)
        , m_lane(lane)
    {
    }
    void run() override { m_task.copyLane(m_lanes, m_lane); }

private:
    SectorCopyTask& m_task;
    SectorCopyTask::CopyLanes& m_lanes;
    uint32_t m_lane;
};

}

bool SectorCopyTask::lanePause(CopyLanes& lanes)
{
    if (!m_paused.load())
        return false;
    lanes.pauseLock->lock();
    if (lanes.pauseHeld) {
        ++lanes.parked;
        lanes.pauseLock->unlock();
        lanes.pauseGate->wait();
        return m_cancelled.load();
    }
    lanes.pauseHeld = true;
    lanes.pauseLock->unlock();
    bool const stop = checkPause();
    lanes.pauseLock->lock();
    lanes.pauseHeld = false;
    uint32_t const waiting = lanes.parked;
    lanes.parked = 0;
    lanes.pauseLock->unlock();
    for (uint32_t i = 0; i < waiting; ++i)
        lanes.pauseGate->signal();
    return stop;
}

uint32_t SectorCopyTask::laneRetryTime(CopyLanes const& lanes)
{
    uint32_t time = lanes.writerThread ? lanes.writerThread->helper->retryTime() : 0;
    for (uint32_t lane = 0; lane < copyLanes; ++lane) {
        if (lanes.readers[lane])
            time += lanes.readers[lane]->retryTime();
        if (lanes.writers[lane])
            time += lanes.writers[lane]->retryTime();
    }
    return time;
}

uint32_t SectorCopyTask::readChunk(CopyLanes& lanes, uint32_t lane, uint32_t position, uint32_t count, bool& stopped)
{
    TransferArea const& area = *lanes.area;
    UnitRescue& reader = *lanes.readers[lane];
    uint32_t const unitBlocks = m_unitBlocks.load();
    uint32_t read = 0;
    // The chunk in one transfer first, so the device moves it whole; from the
    // unit that came back short on, one unit at a time as below.
    uint32_t whole = 0;
    if (count > unitBlocks) {
        uint32_t const got = smaller(area.read(*m_source, position, count, lane, 0), count);
        if (got < count && m_stop.checkGone(*m_source)) {
            stopped = true;
            return got;
        }
        whole = got == count ? count : got / unitBlocks * unitBlocks;
        read = whole;
        for (uint32_t unit = 0; unit < whole; unit += unitBlocks)
            throttleUnit(lanes.units);
        raiseTo(m_blocksDone, position + whole / 2);
        if (lanePause(lanes))
            stopped = true;
    }
    for (uint32_t offset = whole; offset < count && !stopped;) {
        uint32_t const length = smaller(unitBlocks, count - offset);
        uint32_t const got = area.read(*m_source, position + offset, length, lane, offset);
        raiseTo(m_blocksDone, position + offset / 2);
        if ((got < length && m_stop.checkGone(*m_source)) || lanePause(lanes)) {
            stopped = true;
            break;
        }
        throttleUnit(lanes.units);
        if (got >= length) {
            read += length;
        } else if (!m_carefetch) {
            read += reader.run(position + offset, length, lane, offset, true, nullptr, m_readErrors, nullptr);
            m_timeSpent.store(laneRetryTime(lanes));
        } else {
            // The rest of the chunk waits for the rescue pass; until then it
            // goes out as zeros, never as what the buffer held before.
            uint32_t const kept = offset + got;
            area.zero(lane, kept, count - kept);
            m_readErrors.fetch_add(count - kept);
            read += got;
            break;
        }
        offset += length;
    }
    return read;
}

void SectorCopyTask::copyLane(CopyLanes& lanes, uint32_t lane)
{
    bool stopped = false;
    // A stop is seen once the chunk is read, as between its units.
    while (!stopped) {
        // A drive that has gone takes no further request.
        if (m_stop.lostDrive())
            break;
        uint32_t const chunk = lanes.nextChunk.fetch_add(1);
        if (uint64_t(chunk) * lanes.bufferBlocks >= lanes.total)
            break;
        uint32_t const position = chunk * lanes.bufferBlocks;
        uint32_t const count = smaller(lanes.bufferBlocks, lanes.total - position);
        uint32_t const read = readChunk(lanes, lane, position, count, stopped);
        if (stopped || m_stop.requested()) {
            countLost(count);
            break;
        }
        if (m_carefetch && read < count && uint64_t(position) + read < lanes.total)
            markBad(position);

        uint32_t written = 0;
        uint32_t prefix = 0;
        markTargetTouched();
        if (lanes.writerThread) {
            lanes.writerThread->handOver(lane, position, count);
            written = lanes.writerThread->helper->takeWritten();
            prefix = lanes.writerThread->helper->lastPrefix();
        } else {
            written = lanes.writers[lane]->writeNow(lane, position, count);
            prefix = lanes.writers[lane]->lastPrefix();
        }
        m_written.record(position, count, prefix < count ? prefix : count);
        if (written < count && uint64_t(written) + position < lanes.total) {
            // Held back or cut short by a stop, the rest is lost on the side that
            // stopped the copy.
            if (m_stop.requested())
                countLost(count - written);
            else
                m_writeErrors.fetch_add(count - written);
            if (m_carefetch)
                markBad(position);
        }
        // Lanes finish chunks out of order: progress only grows.
        raiseTo(m_blocksDone, position + count);
        if (lanePause(lanes))
            break;
    }
}

void SectorCopyTask::copyPass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks)
{
    uint32_t const laneCount = overlapped() ? copyLanes : 1;
    TransferArea const area(buffers, copyBuffersOf(m_mode), memory, bufferBlocks * blockBytes, memory != nullptr);
    uint32_t const unitBlocks = m_unitBlocks.load();
    CopyLanes lanes;
    lanes.total = total;
    lanes.bufferBlocks = bufferBlocks;
    lanes.area = &area;
    lanes.pauseLock = Mon::create();
    lanes.pauseGate = Sem::create(0);
    static_assert(copyLanes == 3, "a reader per lane");
    UnitRescue readers[copyLanes] = {
        UnitRescue(m_source.get(), false, &area, m_retries, &m_stop, &m_unreadable),
        UnitRescue(m_source.get(), false, &area, m_retries, &m_stop, &m_unreadable),
        UnitRescue(m_source.get(), false, &area, m_retries, &m_stop, &m_unreadable),
    };
    Ref<SectorWriter> laneWriters[copyLanes];
    HelperThread<SectorWriter> writer;
    bool ready = lanes.pauseLock && lanes.pauseGate;
    if (ready && overlapped()) {
        // The lanes write on their own threads: nothing waits for an acknowledgement.
        Ref<Sem> const unused = Sem::create(0);
        for (uint32_t lane = 0; lane < laneCount && ready; ++lane) {
            laneWriters[lane] = SectorWriter::create(m_target, unused, area, &m_stop);
            ready = bool(laneWriters[lane]);
            if (ready) {
                laneWriters[lane]->configure(&m_blocksDone, m_mode, m_retries, m_carefetch, unitBlocks,
                                             area.bufferBytes(), area.contiguous());
                lanes.writers[lane] = laneWriters[lane].get();
            }
        }
    } else if (ready) {
        ready = writer.start(m_target, area, &m_stop);
        if (ready) {
            writer.helper->configure(&m_blocksDone, m_mode, m_retries, m_carefetch, unitBlocks, area.bufferBytes(),
                                     area.contiguous());
            lanes.writerThread = &writer;
        }
    }
    if (!ready) {
        printLine("Sector copy: the writer thread could not be made; nothing copied");
        writer.finish();
        m_readErrors.store(total);
        return;
    }
    for (uint32_t lane = 0; lane < laneCount; ++lane)
        lanes.readers[lane] = &readers[lane];
    m_written.reset();
    m_readErrors.store(0);
    m_writeErrors.store(0);
    m_blocksDone.store(0);
    m_status.store(CopyStatus::Copying);

    // The lanes after the first run on threads of their own; one that cannot be
    // made leaves its chunks to the others.
    Ref<Thd> threads[copyLanes];
    for (uint32_t lane = 1; lane < laneCount; ++lane) {
        Ref<CopyLane> body(new CopyLane(*this, lanes, lane));
        if (body)
            threads[lane] = Thd::create(Ref<Exec>::upcast(body));
        if (threads[lane])
            threads[lane]->start();
    }
    copyLane(lanes, 0);
    for (Ref<Thd> const& thread : threads) {
        if (thread)
            thread->wait();
    }

    // The rescue pass counts again.
    if (!m_stop.requested() && m_carefetch) {
        m_readErrors.store(0);
        m_writeErrors.store(0);
    }
    writer.finish();
    m_unreadable.flush();
}

void SectorCopyTask::rescuePass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks)
{
    // Each pass counts from 0; the count is reset before the status names the pass.
    m_blocksDone.store(0);
    m_status.store(CopyStatus::Retrying);
    TransferArea const area(buffers, rescueBuffers, memory, bufferBlocks * blockBytes, memory != nullptr);
    uint32_t const unitBlocks = m_unitBlocks.load();
    // Which blocks of the unit were read: only those may replace what the copy
    // pass wrote.
    uint8_t* const readMap = static_cast<uint8_t*>(Heap::alloc(unitBlocks));
    if (!readMap) {
        printLine("Sector copy: not enough memory for the rescue pass");
        return;
    }
    HelperThread<SectorWriter> writer;
    if (!writer.start(m_target, area, &m_stop)) {
        printLine("Sector copy: the writer thread could not be made; no rescue pass");
        Heap::free(readMap);
        return;
    }
    writer.helper->configure(&m_blocksDone, SectorCopyMode::plain, m_retries, false, unitBlocks, area.bufferBytes(),
                             area.contiguous());
    m_readErrors.store(0);
    m_writeErrors.store(0);
    uint32_t const timeBefore = m_timeSpent.load();

    // Hands the blocks [from, from + count) of the unit in buffer 0 to the writer;
    // a piece that does not start the unit goes out from buffer 1.
    auto writePiece = [&](uint32_t position, uint32_t from, uint32_t count) {
        uint32_t buffer = 0;
        if (from != 0) {
            buffer = 1;
            Mem::copy(area.at(0, from), area.at(1, 0), count * blockBytes);
        }
        markTargetTouched();
        writer.handOver(buffer, position + from, count);
        uint32_t const written = writer.helper->takeWritten();
        if (written < count)
            m_writeErrors.fetch_add(count - written);
    };

    UnitRescue reader(m_source.get(), false, &area, m_retries, &m_stop, &m_unreadable);
    for (uint64_t position = 0; position < total; position += unitBlocks) {
        if (isBad(uint32_t(position))) {
            uint32_t const length = smaller(unitBlocks, uint32_t(total - position));
            m_blocksDone.store(uint32_t(position));
            Mem::fill8(readMap, length, 0);
            // Narrowed whatever the retries: a unit is never lost for a few bad blocks.
            reader.rescue(uint32_t(position), length, 0, 0, readMap, m_readErrors, &m_blocksDone);
            // A stop leaves the unit half read; writing it would replace good
            // blocks that the copy pass wrote.
            if (m_stop.requested())
                break;
            for (uint32_t from = 0; from < length;) {
                if (!readMap[from]) {
                    ++from;
                    continue;
                }
                uint32_t end = from + 1;
                while (end < length && readMap[end])
                    ++end;
                writePiece(uint32_t(position), from, end - from);
                from = end;
            }
            m_timeSpent.store(timeBefore + writer.helper->retryTime() + reader.retryTime());
        }
        m_blocksDone.store(uint32_t(position + unitBlocks < total ? position + unitBlocks : total));
        if (m_stop.requested() || checkPause())
            break;
    }
    writer.finish();
    Heap::free(readMap);
    m_unreadable.flush();
}

namespace {

// Verify errors of a chunk: blocks unread on either side, or different.
uint32_t countMismatches(TransferArea const& area, uint32_t sourceBuffer, uint8_t const* sourceMap,
                         uint32_t targetBuffer, uint8_t const* targetMap, uint32_t count)
{
    uint32_t errors = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!sourceMap[i] || !targetMap[i]
            || Mem::compare(area.at(sourceBuffer, i), area.at(targetBuffer, i), blockBytes) < blockBytes)
            ++errors;
    }
    return errors;
}

// The verify pass's maps of the blocks read, a byte per block of a chunk: two of
// the source, which take turns, and one of the target. They go with the pass.
class VerifyMaps {
public:
    explicit VerifyMaps(uint32_t blocks)
    {
        for (uint8_t*& map : m_maps)
            map = static_cast<uint8_t*>(Heap::alloc(blocks));
    }
    ~VerifyMaps()
    {
        for (uint8_t* map : m_maps)
            Heap::free(map);
    }
    VerifyMaps(VerifyMaps const&) = delete;
    VerifyMaps& operator=(VerifyMaps const&) = delete;

    bool complete() const { return m_maps[0] && m_maps[1] && m_maps[2]; }
    uint8_t* source(uint32_t turn) const { return m_maps[turn]; }
    uint8_t* target() const { return m_maps[2]; }

private:
    uint8_t* m_maps[3] = {};
};

}

// What the chunks of a verify pass share.
struct SectorCopyTask::VerifyRun {
    TransferArea const* area = nullptr;
    VerifyMaps* maps = nullptr;
    uint32_t bufferBlocks = 0;
    uint32_t unitBlocks = 0;
    // Overlapped: the thread that reads the target.
    HelperThread<TargetReader>* reader = nullptr;
    UnitRescue* sourceRescue = nullptr;
    UnitRescue* targetRescue = nullptr;
    uint32_t timeBefore = 0;
    std::atomic<uint32_t> unitCounter { 0 };
    // The source buffer and map of this chunk (overlapped, they take turns), and
    // the block count of the chunk before.
    uint32_t current = 0;
    uint32_t lastCount = 0;
    bool havePrevious = false;
};

void SectorCopyTask::verifyPass(uint32_t total, uint8_t** buffers, PMem* memory, uint32_t bufferBlocks)
{
    m_blocksDone.store(0);
    m_status.store(CopyStatus::Verifying);
    uint32_t const bufferBytes = bufferBlocks * blockBytes;
    bool const contiguous = memory != nullptr;
    if (!contiguous)
        addVerifyBuffers(buffers, bufferBytes);
    VerifyMaps maps(bufferBlocks);
    TransferArea const area(buffers, verifyBuffers, memory, bufferBytes, contiguous);
    bool usable = maps.complete();
    for (uint32_t i = 0; i < verifyBuffers; ++i)
        usable = usable && area.at(i, 0);
    if (!usable) {
        printLine("Sector copy: not enough memory to verify");
        return;
    }
    for (uint32_t i = 0; i < verifyBuffers; ++i)
        area.zero(i, 0, bufferBlocks);

    VerifyRun pass;
    pass.area = &area;
    pass.maps = &maps;
    pass.bufferBlocks = bufferBlocks;
    pass.unitBlocks = m_unitBlocks.load();
    HelperThread<TargetReader> reader;
    if (overlapped()) {
        if (!reader.start(m_target, area, &m_stop)) {
            printLine("Sector copy: the target reader thread could not be made; not verified");
            return;
        }
        reader.helper->configure(&m_blocksDone, SectorCopyMode::overlapped, 0, pass.unitBlocks, bufferBytes,
                                 contiguous);
        pass.reader = &reader;
    }
    UnitRescue sourceRescue(m_source.get(), false, &area, m_retries, &m_stop, nullptr);
    UnitRescue targetRescue(m_target.get(), false, &area, m_retries, &m_stop, nullptr);
    pass.sourceRescue = &sourceRescue;
    pass.targetRescue = &targetRescue;
    pass.timeBefore = m_timeSpent.load();

    bool stopped = false;
    for (uint32_t position = 0; position < total && !stopped;) {
        uint32_t const count = smaller(bufferBlocks, total - position);
        stopped = !verifyChunk(pass, position, count);
        if (stopped)
            break;
        position += count;
        m_blocksDone.store(position);
        stopped = checkPause();
    }

    if (overlapped()) {
        // An empty chunk collects the map of the last one.
        if (!stopped && pass.havePrevious)
            compareWithTarget(pass, 0, 0, pass.lastCount);
        reader.finish();
    }
}

void SectorCopyTask::addVerifyBuffers(uint8_t** buffers, uint32_t bufferBytes)
{
    // The copy pass made the first ones; the target side needs the others.
    for (uint32_t i = rescueBuffers; i < verifyBuffers; ++i) {
        if (!buffers[i])
            buffers[i] = static_cast<uint8_t*>(Heap::alloc(bufferBytes));
    }
}

bool SectorCopyTask::verifyChunk(VerifyRun& pass, uint32_t position, uint32_t count)
{
    uint32_t const current = pass.current;
    if (!readVerifyChunk(pass, *m_source, *pass.sourceRescue, position, count, current, pass.maps->source(current),
                         position))
        return false;
    if (overlapped()) {
        compareWithTarget(pass, position, count, pass.bufferBlocks);
    } else {
        if (!readVerifyChunk(pass, *m_target, *pass.targetRescue, position, count, targetBufferInPlainVerify,
                             pass.maps->target(), position + count / 2))
            return false;
        m_verifyErrors.fetch_add(countMismatches(*pass.area, current, pass.maps->source(current),
                                                 targetBufferInPlainVerify, pass.maps->target(), count));
    }
    uint32_t readerTime = overlapped() ? pass.reader->helper->retryTime() : pass.targetRescue->retryTime();
    m_timeSpent.store(readerTime + pass.timeBefore + pass.sourceRescue->retryTime());
    pass.lastCount = count;
    pass.havePrevious = true;
    if (overlapped())
        pass.current = 1 - current;
    return true;
}

bool SectorCopyTask::readVerifyChunk(VerifyRun& pass, BlockDev& device, UnitRescue& rescue, uint32_t position,
                                     uint32_t count, uint32_t buffer, uint8_t* map, uint32_t progressBase)
{
    // Unit by unit, marking the blocks read.
    Mem::fill8(map, pass.bufferBlocks, 0);
    for (uint32_t offset = 0; offset < count;) {
        uint32_t const length = smaller(pass.unitBlocks, count - offset);
        if (pass.area->read(device, position + offset, length, buffer, offset) == length)
            Mem::fill8(map + offset, length, 1);
        else
            rescue.run(position + offset, length, buffer, offset, false, map + offset, m_verifyReadErrors, nullptr);
        m_blocksDone.store(progressBase + offset / 2);
        throttleUnit(pass.unitCounter);
        if (m_stop.requested() || checkPause())
            return false;
        offset += length;
    }
    return true;
}

void SectorCopyTask::compareWithTarget(VerifyRun& pass, uint32_t position, uint32_t count, uint32_t compared)
{
    // The target reader hands back the chunk before this one: it is compared with
    // the source's copy of it in the other buffer.
    pass.reader->handOver(pass.current, position, count);
    Mem::copy(pass.reader->helper->takeReadMap(), pass.maps->target(), pass.bufferBlocks);
    if (!pass.havePrevious)
        return;
    uint32_t const previous = 1 - pass.current;
    m_verifyErrors.fetch_add(countMismatches(*pass.area, previous, pass.maps->source(previous), 2 + previous,
                                             pass.maps->target(), compared));
}

void SectorCopyTask::pause()
{
    m_paused.store(true);
}

void SectorCopyTask::resume()
{
    m_resumeSem->signal();
}

void SectorCopyTask::cancel()
{
    m_cancelled.store(true);
    m_stop.request();
    m_resumeSem->signal();
}

void SectorCopyTask::countLost(uint32_t blocks)
{
    BlockDev* const lost = m_stop.lostDrive();
    if (lost == m_source.get())
        m_readErrors.fetch_add(blocks);
    else if (lost == m_target.get())
        m_writeErrors.fetch_add(blocks);
}

void SectorCopyTask::reportLostDrive()
{
    BlockDev* const lost = m_stop.lostDrive();
    if (!lost)
        return;
    if (Ref<CharPrinter> out = StdIO::linePrinter()) {
        // The first block the target lacks, not how far the copy had gone.
        (out << "Sector copy stopped at block ")->hex() << m_written.end();
        (out << (lost == m_source.get() ? ": the source drive is gone" : ": the target drive is gone")
             << " (it no longer answers)")
            ->endl();
    }
}

uint32_t SectorCopyTask::getErrorCode()
{
    return m_stop.lostDrive() ? CopyError::DriveGone : CopyTaskBase::getErrorCode();
}

uint32_t SectorCopyTask::getTimeSpent()
{
    return m_timeSpent.load();
}
uint32_t SectorCopyTask::getStatus()
{
    return m_status.load();
}
bool SectorCopyTask::isFinished()
{
    return m_finished.load();
}
uint32_t SectorCopyTask::getWriteErrors(uint32_t)
{
    return m_writeErrors.load();
}
uint32_t SectorCopyTask::getVerifyErrors(uint32_t)
{
    return m_verifyErrors.load();
}
uint32_t SectorCopyTask::getVerifyReadErrors(uint32_t)
{
    return m_verifyReadErrors.load();
}

void SectorCopyTask::wake()
{
    m_wakeSem->signal();
}

void SectorCopyTask::setVerify(bool verify)
{
    m_verify.store(verify);
}
uint32_t SectorCopyTask::getBufferBlocks()
{
    return m_unitBlocks.load();
}
bool SectorCopyTask::isVerified()
{
    return m_finished.load() && m_verify.load();
}
bool SectorCopyTask::isCopyDone()
{
    return m_copyDone.load();
}
