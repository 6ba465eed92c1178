#include "copyengine/fat/FatFile.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatDirEntry.h"

namespace {

constexpr uint32_t maxFileBytes = 0x7FFFFFFF;

uint32_t runEnd(ClusterRun const& run)
{
    return run.offset + run.count;
}

}

FatFile::FatFile(Ref<FATVolume> const& volume, Ref<FatDirEntry> const& entry, Ref<ClusterRunList> const& runs,
                 bool readOnly)
    : m_volume(volume)
    , m_entry(entry)
    , m_runs(runs)
    , m_readOnly(readOnly)
{
}

FatFile::~FatFile()
{
    if (m_readOnly || !m_entry || !m_volume.isAlive())
        return;
    if (m_entry->size() != m_size)
        m_entry->setSize(m_size);
}

Ref<FatFile> FatFile::create(Ref<FATVolume> const& volume, Ref<FatDirEntry> const& entry, bool readOnly)
{
    if (!volume || !entry)
        return Ref<FatFile>();
    uint32_t const first = entry->firstCluster();
    Ref<ClusterRunList> runs = volume->readChain(first);
    if (!runs) {
        logText(LogLevel::Error, "Out of memory");
        return Ref<FatFile>();
    }
    if (first != 0 && runs->count() == 0) {
        // Writing would start a new chain and lose the old one.
        logHex(LogLevel::Error, "Broken cluster chain from cluster ", first);
        return Ref<FatFile>();
    }
    Ref<FatFile> file(new FatFile(volume, entry, runs, readOnly));
    if (!file) {
        logText(LogLevel::Error, "Out of memory");
        return file;
    }
    file->m_size = entry->size();
    if (file->m_size == 0 && entry->isDirectory()) {
        uint64_t const chainBytes = uint64_t(file->clustersHeld()) * volume->geometry().clusterBytes();
        file->m_size = chainBytes > maxFileBytes ? maxFileBytes : uint32_t(chainBytes);
    }
    return file;
}

Ref<FatFile> FatFile::create(Ref<FATVolume> const& volume, uint32_t firstCluster)
{
    if (!volume || firstCluster == 0)
        return Ref<FatFile>();
    Ref<ClusterRunList> runs = volume->readChain(firstCluster);
    if (!runs || runs->count() == 0)
        return Ref<FatFile>();
    Ref<FatFile> file(new FatFile(volume, Ref<FatDirEntry>(), runs, false));
    if (file) {
        uint64_t const chainBytes = uint64_t(file->clustersHeld()) * volume->geometry().clusterBytes();
        file->m_size = chainBytes > maxFileBytes ? maxFileBytes : uint32_t(chainBytes);
    }
    return file;
}

Ref<FatDirEntry> FatFile::entry() const
{
    return m_entry;
}

uint32_t FatFile::clustersHeld() const
{
    uint32_t const count = m_runs->count();
    return count ? runEnd(m_runs->get(count - 1)) : 0;
}

uint32_t FatFile::clusterAt(uint32_t index) const
{
    uint32_t low = 0;
    uint32_t high = m_runs->count();
    while (low < high) {
        uint32_t const middle = low + (high - low) / 2;
        ClusterRun const run = m_runs->get(middle);
        if (index < run.offset)
            high = middle;
        else if (index >= runEnd(run))
            low = middle + 1;
        else
            return run.first + (index - run.offset);
    }
    return 0;
}

uint32_t FatFile::firstCluster() const
{
    return m_runs->count() ? m_runs->get(0).first : 0;
}

bool FatFile::appendRuns(Ref<ClusterRunList> const& added)
{
    uint32_t const base = clustersHeld();
    for (uint32_t i = 0; i < added->count(); ++i) {
        ClusterRun run = added->get(i);
        run.offset += base;
        uint32_t const count = m_runs->count();
        if (count > 0) {
            ClusterRun last = m_runs->get(count - 1);
            if (last.first + last.count == run.first) {
                last.count += run.count;
                m_runs->del(count - 1);
                if (!m_runs->ins(count - 1, last))
                    return false;
                continue;
            }
        }
        if (!m_runs->ins(count, run))
            return false;
    }
    return true;
}

uint32_t FatFile::read(void* destination, uint32_t count)
{
    Ref<FATVolume> volume = m_volume.lock();
    if (!volume)
        return 0;
    uint32_t const clusterBytes = volume->geometry().clusterBytes();
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < count && m_position < m_size) {
        uint32_t const cluster = clusterAt(m_position / clusterBytes);
        if (cluster == 0)
            break;
        uint32_t const offset = m_position % clusterBytes;
        uint32_t piece = clusterBytes - offset;
        if (piece > m_size - m_position)
            piece = m_size - m_position;
        if (piece > count - done)
            piece = count - done;
        uint32_t const got = volume->readCluster(out + done, cluster, offset, piece);
        done += got;
        m_position += got;
        if (got < piece)
            break;
    }
    return done;
}

uint32_t FatFile::write(void const* source, uint32_t count)
{
    if (m_readOnly || count == 0)
        return 0;
    Ref<FATVolume> volume = m_volume.lock();
    if (!volume)
        return 0;
    uint32_t const clusterBytes = volume->geometry().clusterBytes();
    uint64_t end = uint64_t(m_position) + count;
    if (end > maxFileBytes)
        end = maxFileBytes;
    if (end <= m_position)
        return 0;
    bool const wasEmpty = m_size == 0;

    uint32_t const needed = uint32_t((end + clusterBytes - 1) / clusterBytes);
    uint32_t const held = clustersHeld();
    if (needed > held) {
        uint32_t const last = held ? clusterAt(held - 1) : 0;
        Ref<ClusterRunList> added = volume->allocate(needed - held, last);
        if (!added || added->count() == 0)
            return 0;
        if (!appendRuns(added)) {
            logText(LogLevel::Error, "Out of memory");
            volume->freeRuns(added, last);
            return 0;
        }
        if (held == 0 && m_entry)
            m_entry->setFirstCluster(firstCluster());
        uint64_t const reachable = uint64_t(clustersHeld()) * clusterBytes;
        if (end > reachable)
            end = reachable;
    }

    auto const* in = static_cast<uint8_t const*>(source);
    uint32_t const wanted = uint32_t(end - m_position);
    uint32_t done = 0;
    while (done < wanted) {
        uint32_t const cluster = clusterAt(m_position / clusterBytes);
        if (cluster == 0)
            break;
        uint32_t const offset = m_position % clusterBytes;
        uint32_t piece = clusterBytes - offset;
        if (piece > wanted - done)
            piece = wanted - done;
        uint32_t const put = volume->writeCluster(in + done, cluster, offset, piece);
        done += put;
        m_position += put;
        if (put < piece)
            break;
    }
    if (m_position > m_size) {
        m_size = m_position;
        if (wasEmpty && m_entry)
            m_entry->setSize(m_size);
    }
    return done;
}

uint64_t FatFile::getSize()
{
    return m_volume.isAlive() ? m_size : 0;
}

void FatFile::seek(int64_t offset, bool relative)
{
    if (!m_volume.isAlive())
        return;
    if (relative) {
        if (offset > 0) {
            uint64_t const target = uint64_t(m_position) + uint64_t(offset);
            m_position = target > m_size ? m_size : uint32_t(target);
        } else {
            uint64_t const back = 0 - uint64_t(offset);
            m_position = back > m_position ? 0 : m_position - uint32_t(back);
        }
        return;
    }
    if (offset < 0)
        return;
    m_position = uint64_t(offset) > m_size ? m_size : uint32_t(offset);
}

uint64_t FatFile::tell()
{
    return m_volume.isAlive() ? m_position : 0;
}

void FatFile::truncate()
{
    // A file opened for reading only changes nothing.
    if (m_readOnly)
        return;
    Ref<FATVolume> volume = m_volume.lock();
    if (!volume)
        return;
    uint32_t const clusterBytes = volume->geometry().clusterBytes();
    uint32_t const keep = (m_position + clusterBytes - 1) / clusterBytes;
    if (keep < clustersHeld()) {
        Ref<ClusterRunList> released = ClusterRunList::create();
        Ref<ClusterRunList> kept = ClusterRunList::create();
        if (!released || !kept) {
            logText(LogLevel::Error, "Out of memory");
            return;
        }
        for (uint32_t i = 0; i < m_runs->count(); ++i) {
            ClusterRun const run = m_runs->get(i);
            bool stored = true;
            if (runEnd(run) <= keep) {
                stored = kept->ins(kept->count(), run);
            } else if (run.offset >= keep) {
                stored = released->ins(released->count(), run);
            } else {
                uint32_t const within = keep - run.offset;
                stored = kept->ins(kept->count(), ClusterRun { run.first, run.offset, within })
                    && released->ins(released->count(), ClusterRun { run.first + within, keep, run.count - within });
            }
            if (!stored) {
                logText(LogLevel::Error, "Out of memory");
                return;
            }
        }
        uint32_t const lastKept = keep ? clusterAt(keep - 1) : 0;
        volume->freeRuns(released, lastKept);
        m_runs = kept;
    }
    m_size = m_position;
    if (m_entry) {
        m_entry->setSize(m_size);
        m_entry->setFirstCluster(firstCluster());
    }
}

void FatFile::setAttribute(Ref<String> name, Ref<String> value)
{
    if (!m_entry || !name || !m_volume.isAlive())
        return;
    uint32_t kind;
    if (name->equals("system"))
        kind = FatDirEntry::systemAndReadOnly;
    else if (name->equals("hidden"))
        kind = FatDirEntry::hidden;
    else if (name->equals("readonly"))
        kind = FatDirEntry::readOnly;
    else
        return;
    m_entry->setAttribute(kind, value && value->equals("true"));
}

KORVANE_REFCOUNT_FORWARD(FatFile, InStrm);
