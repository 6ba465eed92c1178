#include "copyengine/ntfs/NtfsNonResidentStream.h"

Ref<NtfsStream> NtfsNonResidentStream::create(Ref<NtfsBootInfo> const& boot, Ref<NtfsAttribute> const& attribute,
                                              Ref<NtfsRunList> const& runs)
{
    if (!boot || !attribute || attribute->isResident() || !runs)
        return Ref<NtfsStream>();
    return Ref<NtfsStream>(new NtfsNonResidentStream(boot, attribute, runs));
}

NtfsNonResidentStream::NtfsNonResidentStream(Ref<NtfsBootInfo> const& boot, Ref<NtfsAttribute> const& attribute,
                                             Ref<NtfsRunList> const& runs)
    : m_boot(boot)
    , m_attribute(attribute)
    , m_runs(runs)
{
}

NtfsNonResidentStream::~NtfsNonResidentStream() = default;

uint64_t NtfsNonResidentStream::size()
{
    return m_attribute->dataSize();
}

bool NtfsNonResidentStream::clusterAt(uint64_t position, uint64_t& cluster, uint64_t& clustersLeft)
{
    uint64_t const vcn = position / m_boot->clusterBytes();
    // Transfers mostly go forward: search on from the run last used.
    if (vcn < m_runStart) {
        m_runIndex = 0;
        m_runStart = 0;
    }
    uint32_t const count = m_runs->count();
    while (m_runIndex < count) {
        NtfsRun const run = m_runs->get(m_runIndex);
        if (vcn - m_runStart < run.length) {
            if (run.sparse)
                return false;
            cluster = run.lcn + (vcn - m_runStart);
            clustersLeft = run.length - (vcn - m_runStart);
            return true;
        }
        m_runStart += run.length;
        ++m_runIndex;
    }
    return false;
}

uint32_t NtfsNonResidentStream::transfer(uint8_t* destination, uint8_t const* source, uint32_t count)
{
    count = remaining(count);
    uint32_t const clusterBytes = m_boot->clusterBytes();
    uint32_t done = 0;
    // After a short read of several clusters, one at a time: the one that failed
    // ends the transfer, those before it are moved.
    bool oneByOne = false;
    while (done < count) {
        uint64_t cluster;
        uint64_t clustersLeft;
        if (!clusterAt(m_position, cluster, clustersLeft))
            break;
        uint32_t const offset = uint32_t(m_position % clusterBytes);
        uint64_t const whole = (count - done) / clusterBytes;
        if (!source && !oneByOne && offset == 0 && whole > 1 && clustersLeft > 1) {
            // Whole clusters of the run in one read.
            uint32_t const clusters = uint32_t(whole < clustersLeft ? whole : clustersLeft);
            uint32_t const read = m_boot->readClusters(cluster, clusters, destination + done);
            done += read * clusterBytes;
            m_position += uint64_t(read) * clusterBytes;
            oneByOne = read != clusters;
            continue;
        }
        uint32_t piece = clusterBytes - offset;
        if (piece > count - done)
            piece = count - done;
        uint32_t const moved = source ? m_boot->writeCluster(cluster, offset, source + done, piece)
                                      : m_boot->readCluster(cluster, offset, destination + done, piece);
        if (moved != piece)
            break;
        done += piece;
        m_position += piece;
    }
    return done;
}

uint32_t NtfsNonResidentStream::read(void* destination, uint32_t count)
{
    return transfer(static_cast<uint8_t*>(destination), nullptr, count);
}

uint32_t NtfsNonResidentStream::write(void const* source, uint32_t count)
{
    return transfer(nullptr, static_cast<uint8_t const*>(source), count);
}
