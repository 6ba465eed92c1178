#include "app/model/CopyReport.h"

CopyReport::~CopyReport()
{
    delete[] m_keptIndexes;
    delete[] m_keptPartitions;
}

void CopyReport::keepTargets(CopyRecord const& copy)
{
    delete[] m_keptIndexes;
    delete[] m_keptPartitions;
    uint32_t const count = copy.targetCount();
    m_keptIndexes = count ? new uint32_t[count] : nullptr;
    m_keptPartitions = count ? new uint32_t[count] : nullptr;
    if (!m_keptIndexes || !m_keptPartitions) {
        delete[] m_keptIndexes;
        delete[] m_keptPartitions;
        m_keptIndexes = nullptr;
        m_keptPartitions = nullptr;
    }
    for (uint32_t i = 0; m_keptIndexes && i < count; ++i) {
        CopyRecord::Target const target = copy.target(i);
        m_keptIndexes[i] = target.drive;
        m_keptPartitions[i] = target.partition;
    }
    targetIndexes = m_keptIndexes;
    targetPartitions = m_keptPartitions;
}

// The LBA patch answers whether old boot code was found and patched; boot code
// without that check needs nothing, so its false is no failure.
bool CopyReport::adjustmentFailed() const
{
    MbrHelperOptions const& asked = adjustmentRequested;
    MbrHelperOptions const& done = adjustmentResult;
    return (asked.adjustPartitionType && !done.adjustPartitionType) || (asked.resizePartition && !done.resizePartition)
        || (asked.adjustMBRCHS && !done.adjustMBRCHS) || (asked.resetMBRWinID && !done.resetMBRWinID)
        || (asked.adjustBSOffset && !done.adjustBSOffset) || (asked.adjustBSCHS && !done.adjustBSCHS)
        || (asked.changeTargetVolumeID && !done.changeTargetVolumeID);
}

bool CopyReport::untouched() const
{
    bool const wiped = wipedTargets && wipedTargets->count() > 0;
    return targetKind != SideKind::image && !copyDone && !targetsTouched && !wiped;
}
