#include "app/CopyReport.h"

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
