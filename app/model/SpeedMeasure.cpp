#include "app/model/SpeedMeasure.h"

#include "runtime/Exec.h"
#include "runtime/PMem.h"
#include "runtime/Sem.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"

#include <atomic>

namespace {

uint32_t tick()
{
    return Sys::info(0);
}

// The next start block: back to 0 when the request after it would reach the end.
uint32_t nextStart(uint32_t at, uint32_t blockCount)
{
    uint64_t const next = uint64_t(at) + SpeedMeasure::blocksPerRead;
    return next + SpeedMeasure::blocksPerRead >= blockCount ? 0 : uint32_t(next);
}

// One drive of a test of several: one read between each go and its done.
class SpeedReader : public Exec {
public:
    SpeedReader(Ref<BlockDev> drive, Ref<PMem> buffer, std::atomic<bool>* readError)
        : m_drive(drive)
        , m_buffer(buffer)
        , m_readError(readError)
        , m_go(Sem::create(0))
        , m_done(Sem::create(0))
    {
    }

    bool ready() const { return m_drive && m_go && m_done; }
    void go() { m_go->signal(); }
    void waitDone() { m_done->wait(); }
    void stop() { m_stop.store(true); }
    uint32_t blocksRead() const { return uint32_t(m_blocks); }

    void run() override
    {
        uint32_t const blockCount = m_drive->blockCount();
        uint32_t at = 0;
        for (;;) {
            m_go->wait();
            if (m_stop.load()) {
                m_drive->attach(Ref<PMem>());
                return;
            }
            uint32_t const got = m_drive->readShared(at, SpeedMeasure::blocksPerRead, 0);
            m_blocks += got;
            if (got != SpeedMeasure::blocksPerRead)
                m_readError->store(true);
            m_done->signal();
            at = nextStart(at, blockCount);
        }
    }

private:
    Ref<BlockDev> m_drive;
    Ref<PMem> m_buffer;
    std::atomic<bool>* m_readError;
    Ref<Sem> m_go;
    Ref<Sem> m_done;
    std::atomic<bool> m_stop { false };
    uint64_t m_blocks = 0;
};

Ref<PMem> makeBuffer()
{
    return PMem::create(SpeedMeasure::bufferBytes, true, SpeedMeasure::bufferAlignment);
}

}

uint32_t SpeedMeasure::rateOf(uint64_t blocks, uint32_t elapsedMs)
{
    return elapsedMs ? uint32_t((blocks * 1000 / elapsedMs) >> 1) : 0;
}

uint32_t measureDrive(Ref<BlockDev> drive, bool* readError)
{
    *readError = false;
    uint32_t const t0 = tick();
    Ref<PMem> buffer = makeBuffer();
    if (!drive || !buffer) {
        *readError = true;
        return 0;
    }
    drive->attach(buffer);
    uint32_t const blockCount = drive->blockCount();
    uint32_t at = 0;
    uint64_t total = 0;
    uint32_t elapsed = 0;
    do {
        uint32_t const got = drive->readShared(at, SpeedMeasure::blocksPerRead, 0);
        at = nextStart(at, blockCount);
        total += got;
        if (got != SpeedMeasure::blocksPerRead)
            *readError = true;
        elapsed = tick() - t0;
    } while (elapsed < SpeedMeasure::durationMs);
    drive->attach(Ref<PMem>());
    return SpeedMeasure::rateOf(total, elapsed);
}

uint32_t measureDrives(Ref<BlockDev> const* drives, uint32_t count, bool* readError)
{
    *readError = false;
    uint32_t const t0 = tick();
    Ref<PMem> buffer = makeBuffer();
    if (!drives || count == 0 || !buffer) {
        *readError = true;
        return 0;
    }
    std::atomic<bool> error { false };
    Ref<SpeedReader>* readers = new Ref<SpeedReader>[count];
    Ref<Thd>* threads = new Ref<Thd>[count];
    uint32_t started = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Ref<SpeedReader> reader(new SpeedReader(drives[i], buffer, &error));
        Ref<Thd> thread = reader && reader->ready() ? Thd::create(Ref<Exec>(reader), Thd::defaultPriority) : Ref<Thd>();
        if (!thread) {
            error.store(true);
            continue;
        }
        readers[started] = reader;
        threads[started] = thread;
        thread->start();
        ++started;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (drives[i])
            drives[i]->attach(buffer);

    uint32_t elapsed = 0;
    while (started > 0) {
        uint32_t const t = tick();
        for (uint32_t i = 0; i < started; ++i)
            readers[i]->go();
        for (uint32_t i = 0; i < started; ++i)
            readers[i]->waitDone();
        elapsed = t - t0;
        if (elapsed >= SpeedMeasure::durationMs)
            break;
    }

    uint64_t total = 0;
    for (uint32_t i = 0; i < started; ++i) {
        readers[i]->stop();
        readers[i]->go();
    }
    for (uint32_t i = 0; i < started; ++i) {
        threads[i]->wait();
        total += readers[i]->blocksRead();
    }
    // Drives whose reader never ran still hold the buffer.
    for (uint32_t i = 0; i < count; ++i)
        if (drives[i])
            drives[i]->attach(Ref<PMem>());
    delete[] threads;
    delete[] readers;
    *readError = error.load();
    return SpeedMeasure::rateOf(total, elapsed);
}
