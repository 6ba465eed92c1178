#include "app/model/FormatExec.h"

#include "copyengine/image/ImagingCopyTask.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "runtime/Thd.h"
#include "runtime/services/Hosting.h"

Ref<FormatExec> FormatExec::start(uint32_t const* drives, uint32_t const* partitions, uint32_t count)
{
    Ref<FormatExec> worker(new FormatExec());
    if (!worker || !worker->allocate(count))
        return Ref<FormatExec>();
    for (uint32_t i = 0; i < count; ++i) {
        worker->m_ok[i] = true;
        worker->m_lockFailed[i] = false;
        worker->m_drives[i] = drives[i];
        worker->m_partitions[i] = partitions[i];
    }
    Ref<Thd> thread = Thd::create(Ref<Exec>::upcast(worker));
    // A thread dropped before its start never runs.
    if (!thread || thread->id() == Thd::noId)
        return Ref<FormatExec>();
    thread->start();
    return worker;
}

FormatExec::~FormatExec()
{
    delete[] m_ok;
    delete[] m_drives;
    delete[] m_partitions;
    delete[] m_lockFailed;
}

bool FormatExec::allocate(uint32_t count)
{
    m_count = count;
    if (count == 0)
        return true;
    m_ok = new bool[count];
    m_drives = new uint32_t[count];
    m_partitions = new uint32_t[count];
    m_lockFailed = new bool[count];
    return m_ok && m_drives && m_partitions && m_lockFailed;
}

void FormatExec::run()
{
    for (uint32_t i = 0; i < m_count; ++i)
        formatOne(i, isHosted());
    // Written last: the application thread reads the other fields only after it.
    m_done.store(true, std::memory_order_release);
}

void FormatExec::formatOne(uint32_t i, bool hosted)
{
    Ref<Disk> drive = DriveList::disk(m_drives[i]);
    if (!drive) {
        m_ok[i] = false;
        return;
    }
    bool const volume = hosted && drive->isHostVolume();
    if (hosted) {
        // The host writes only a volume it holds locked.
        bool locked = false;
        if (volume) {
            drive->lock();
            locked = drive->isLocked();
        }
        if (!locked) {
            m_lockFailed[i] = true;
            m_ok[i] = false;
            return;
        }
    }
    Ref<BlockDev> device = m_partitions[i] == wholeDrive ? Ref<BlockDev>(drive)
                                                         : Ref<BlockDev>(drive->partition(m_partitions[i]));
    if (!device || !ImagingCopyTask::format(device))
        m_ok[i] = false;
    if (hosted) {
        if (volume)
            drive->unlock();
        drive->requestVolumeUpdate();
    }
}

bool FormatExec::isDone()
{
    return m_done.load(std::memory_order_acquire);
}

bool FormatExec::ok(uint32_t i)
{
    return i < m_count && m_ok[i];
}

bool FormatExec::lockFailed(uint32_t i)
{
    return i < m_count && m_lockFailed[i];
}

uint32_t FormatExec::count()
{
    return m_count;
}

uint32_t const* FormatExec::drives()
{
    return m_drives;
}

uint32_t const* FormatExec::partitions()
{
    return m_partitions;
}
