/*
 * Keeps the report's own copies of the target lists and judges from the requested and achieved
 * options whether an adjustment failed. The public list pointers refer to these copies, so they
 * hold until the next keepTargets call or the report's end.
 */
#include "app/CopyReport.h"

namespace {

// A missing or empty list gives a null pointer. Negative entries wrap when converted: -1 becomes
// 0xFFFFFFFF.
uint32_t* copyOf(int32_t const* list, uint32_t count)
{
    if (!list || count == 0)
        return nullptr;
    auto* copy = new uint32_t[count];
    if (copy) {
        for (uint32_t i = 0; i < count; ++i)
            copy[i] = uint32_t(list[i]);
    }
    return copy;
}

}

CopyReport::~CopyReport()
{
    delete[] m_keptIndexes;
    delete[] m_keptPartitions;
}

// The caller keeps ownership of the lists passed in and may free them afterwards.
void CopyReport::keepTargets(int32_t const* drives, int32_t const* partitions, uint32_t count)
{
    delete[] m_keptIndexes;
    delete[] m_keptPartitions;
    m_keptIndexes = copyOf(drives, count);
    m_keptPartitions = copyOf(partitions, count);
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
