#include "app/CopyReport.h"

bool CopyReport::adjustmentFailed() const
{
    MbrHelperOptions const& asked = adjustmentRequested;
    MbrHelperOptions const& done = adjustmentResult;
    return (asked.adjustPartitionType && !done.adjustPartitionType) || (asked.resizePartition && !done.resizePartition)
        || (asked.adjustMBRCHS && !done.adjustMBRCHS) || (asked.resetMBRWinID && !done.resetMBRWinID)
        || (asked.adjustBSOffset && !done.adjustBSOffset) || (asked.adjustBSCHS && !done.adjustBSCHS)
        || (asked.patchLBA && !done.patchLBA) || (asked.changeTargetVolumeID && !done.changeTargetVolumeID);
}
