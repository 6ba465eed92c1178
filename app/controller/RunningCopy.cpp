// The running copy: its start, the copy screen's once-a-second refresh, the
// task's errors and end, the pause behind the cancel question with its resume and
// stop, and the report it fills.

#include "app/controller/RunningCopy.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/MessageBoxes.h"
#include "app/model/CopyRecord.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "copyengine/FileSystemRoom.h"
#include "copyengine/image/ImageDescriptor.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "runtime/Sys.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t tickCountInfo = 0;
constexpr uint32_t ticksPerSecondInfo = 6;
// Rate and remaining time wait for this many active seconds.
constexpr uint32_t settleSeconds = 10;

// The copy screen's value rows.
namespace RowNo {
constexpr uint32_t blocksDone = 0;
constexpr uint32_t buffer = 1;
constexpr uint32_t readErrors = 2;
constexpr uint32_t writeErrors = 3;
constexpr uint32_t elapsed = 4;
constexpr uint32_t remaining = 5;
constexpr uint32_t speed = 6;
constexpr uint32_t verifyErrors = 7;
}

uint32_t tickCount()
{
    return Sys::info(tickCountInfo);
}

Ref<String> bufferText(uint32_t bytes)
{
    return TextBuilder().add(StrConv::str(bytes / 1024)).add(" KB").text();
}

// "first <to> last (size MB) "
Ref<String> rangeText(uint32_t first, uint32_t last)
{
    uint32_t const blocks = last >= first ? last - first + 1 : 0;
    return TextBuilder()
        .add(StrConv::str(first))
        .add(' ')
        .add(TextCatalog::globalText(TextNo::rangeTextTo))
        .add(' ')
        .add(StrConv::str(last))
        .add(" (")
        .add(mibOfSectors(blocks))
        .add(" MB) ")
        .text();
}

// Unreadable ranges the report names at most; more are shown as "...".
constexpr uint32_t namedUnreadableRanges = 8;

// The blocks an image's creation could not read, which its restore writes as
// zeros: "first-last, block, ..."; empty Ref when there are none.
Ref<String> unreadableText(ImageDescriptor& image)
{
    uint64_t first = 0;
    uint64_t last = 0;
    if (!image.getUnreadableRange(0, &first, &last))
        return Ref<String>();
    TextBuilder text;
    for (uint32_t i = 0; image.getUnreadableRange(i, &first, &last); ++i) {
        if (i == namedUnreadableRanges) {
            text.add(", ...");
            break;
        }
        if (i > 0)
            text.add(", ");
        text.add(StrConv::str(uint32_t(first)));
        if (last != first)
            text.add('-').add(StrConv::str(uint32_t(last)));
    }
    return text.text();
}

// The sum over the targets of the blocks each takes of count.
uint64_t targetShare(Ref<TList<Ref<BlockDev>>> const& targets, uint32_t count)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; targets && i < targets->count(); ++i) {
        Ref<BlockDev> target = targets->get(i);
        uint32_t const blocks = target ? target->blockCount() : 0;
        sum += blocks < count ? blocks : count;
    }
    return sum;
}

uint32_t statusText(uint32_t status)
{
    switch (status) {
    case CopyStatus::Copying:
        return TextNo::statusCopying;
    case CopyStatus::Retrying:
        return TextNo::statusRetrying;
    case CopyStatus::Verifying:
        return TextNo::statusVerifying;
    case CopyStatus::Idle:
        return TextNo::statusIdle;
    case CopyStatus::Resizing:
        return TextNo::statusResizing;
    default:
        return noIndex;
    }
}

}

RunningCopy::RunningCopy(Ref<Frame> frame, Ref<WizardWindow> wizard, Ref<RefreshTimer> refreshTimer,
                         Ref<CopyReport> report, CopyControl* control)
    : m_frame(frame)
    , m_wizard(wizard)
    , m_refreshTimer(refreshTimer)
    , m_report(report)
    , m_control(control)
{
}

uint32_t RunningCopy::secondsUntil(uint32_t tick)
{
    uint32_t const perSecond = Sys::info(ticksPerSecondInfo);
    return perSecond ? (tick - m_startTick) / perSecond : 0;
}

void RunningCopy::take(Ref<CopyTask> task, Ref<CopyRecord> copy, Ref<TList<Ref<BlockDev>>> targets)
{
    m_task = task;
    m_copy = copy;
    m_afterCopyOpen = true;
    m_targetDevices = targets;
}

void RunningCopy::start()
{
    m_startTick = tickCount();
    m_firstActiveSecond = 0;
    m_copyEnded = false;
    m_wizard->copyStarted();
    m_task->start();
    m_wizard->setStatus(String::create());
    if (m_refreshTimer)
        m_refreshTimer->start();
}

void RunningCopy::dropTask()
{
    m_task.release();
}

bool RunningCopy::inHand() const
{
    return m_afterCopyOpen || (m_task && !m_task->isFinished());
}

void RunningCopy::close()
{
    if (m_task && !m_task->isFinished())
        return;
    m_afterCopyOpen = false;
    if (m_wizard)
        m_wizard->holdNavigation(false);
}

void RunningCopy::prepareProgress()
{
    if (!m_wizard)
        return;
    for (uint32_t row = RowNo::readErrors; row <= RowNo::verifyErrors; ++row)
        m_wizard->clearValue(row);
    m_wizard->clearPercent();
    if (m_task)
        m_wizard->setValue(RowNo::buffer, bufferText(m_task->getBufferBytes()));
}

void RunningCopy::refreshProgress()
{
    if (!m_task || !m_wizard)
        return;
    uint32_t const elapsed = secondsUntil(tickCount());
    uint32_t const done = m_task->getBlocksDone();
    uint32_t const status = m_task->getStatus();
    uint32_t active = 0;
    if (status != CopyStatus::Idle) {
        if (m_firstActiveSecond == 0)
            m_firstActiveSecond = elapsed;
        active = elapsed - m_firstActiveSecond;
    }
    uint32_t total = m_task->getTotalBlocks();
    if (done > total)
        total = done;

    m_wizard->setNumber(RowNo::blocksDone, done);
    m_wizard->setValue(RowNo::buffer, bufferText(m_task->getBufferBytes()));
    m_wizard->setNumber(RowNo::readErrors, m_task->getReadErrors());
    m_wizard->setNumber(RowNo::writeErrors, m_task->getTotalWriteErrors());
    m_wizard->setNumber(RowNo::verifyErrors, m_task->getTotalVerifyErrors());
    if (total > 0) {
        uint32_t const percent = mulDiv(done, 100, total);
        m_wizard->setPercent(percent < 100 ? percent : 100);
    }

    bool const several = m_copy && m_copy->multiTarget && m_targetDevices && m_targetDevices->count() > 1;
    if (active >= 1 && (status == CopyStatus::Copying || status == CopyStatus::Verifying)) {
        uint64_t halfBlocks = 0;
        if (status == CopyStatus::Copying)
            halfBlocks = several ? targetShare(m_targetDevices, done) / 2 : done / 2;
        else
            halfBlocks = several ? (targetShare(m_targetDevices, total) + targetShare(m_targetDevices, done)) / 2
                                 : (uint64_t(done) + total) / 2;
        if (active >= settleSeconds)
            m_wizard->setValue(RowNo::speed, speedText(uint32_t(halfBlocks / active)));
    }

    m_wizard->setValue(RowNo::elapsed, durationText(elapsed));

    if (done > 0 && active >= settleSeconds) {
        uint64_t remaining = total - done;
        uint64_t work = 0;
        if (m_task->getVerify()) {
            if (status == CopyStatus::Copying) {
                remaining += total;
                work = done;
            } else if (status == CopyStatus::Verifying) {
                work = uint64_t(total) + done;
            }
        } else if (status != CopyStatus::Resizing) {
            work = done;
        }
        if (work > 0)
            m_wizard->setValue(RowNo::remaining, durationText(uint64_t(active) * remaining / work));
    }

    uint32_t const text = statusText(status);
    if (text != noIndex)
        m_wizard->setStatus(TextCatalog::globalText(text));
}

bool RunningCopy::tick()
{
    if (!m_task || m_copyEnded)
        return false;
    refreshProgress();
    uint32_t const code = m_task->getErrorCode();
    bool const finished = m_task->isFinished();
    // A task that has ended cannot go on: its error is the end's reason. A copy
    // cut short by a small target, or an image of an inconsistent source, ends as
    // a copy, and the report tells.
    bool const notice = CopyError::isNotice(code);
    if (code != 0 && int32_t(code) > 0 && !finished && !notice) {
        if (m_refreshTimer)
            m_refreshTimer->stop();
        m_pauseTick = tickCount();
        MessageBoxes::copyFailed(m_frame, code, m_copy);
        return false;
    }
    if (!finished)
        return false;
    refreshProgress();
    uint32_t const endCode = m_task->getErrorCode();
    bool const failed = endCode != 0 && !CopyError::isNotice(endCode);
    // A copy that ended on an error did not finish.
    endProgress(failed ? TextNo::statusStopped : TextNo::statusFinished, tickCount());
    if (failed)
        MessageBoxes::copyFailed(m_frame, endCode | MessageBoxes::fatalBit, m_copy);
    return !failed;
}

void RunningCopy::endProgress(uint32_t statusTextNumber, uint32_t endTick)
{
    m_copyEnded = true;
    if (m_wizard) {
        // Back and Start wait for the report: the steps after the copy belong to it.
        m_wizard->holdNavigation(true);
        m_wizard->copyEnded();
        m_wizard->setStatus(TextCatalog::globalText(statusTextNumber));
    }
    if (m_refreshTimer)
        m_refreshTimer->stop();
    fillReport(endTick);
    showReportedCount();
}

void RunningCopy::showReportedCount()
{
    // The task may have gone on to the end of its chunk after the last refresh.
    if (!m_report || !m_task || !m_wizard || !m_copy)
        return;
    uint32_t const blocks = m_report->blocks;
    uint32_t const total = m_task->getTotalBlocks() > blocks ? m_task->getTotalBlocks() : blocks;
    m_wizard->setNumber(RowNo::blocksDone, blocks);
    if (total > 0)
        m_wizard->setPercent(mulDiv(blocks, 100, total));
}

void RunningCopy::fillReport(uint32_t endTick)
{
    if (!m_report || !m_task || !m_wizard || !m_copy)
        return;
    CopyReport& r = *m_report;
    CopyRecord const& copy = *m_copy;
    r.targetCount = copy.targetCount();
    r.multiTarget = copy.multiTarget;
    r.verifyRequested = m_task->getVerify();
    // A task that ended on an error did not copy, whatever it counted (a copy cut
    // short by a small target is reported as such below).
    uint32_t const endCode = m_task->isFinished() ? m_task->getErrorCode() : 0;
    r.endCode = CopyError::isNotice(endCode) ? 0 : endCode;
    r.sourceInconsistent = endCode == CopyError::ImageOfInconsistentSource;
    // Whether the targets are as they were; a stop refreshes it once the task has ended.
    r.targetsTouched = m_task->isTargetTouched();
    // The task says verified once its verify pass ran; a task stopped by an error
    // did not verify to the end.
    r.verified = m_task->isVerified() && r.endCode == 0;
    r.copyDone = m_task->isCopyDone() && r.endCode == 0;
    r.grownSizeKept = false;
    r.grownIntoFat32 = false;
    r.growthDeclined = m_task->getGrowthDeclined();
    r.adjustmentSkipped = true;
    r.adjustmentDialog = true;
    r.elapsedSeconds = secondsUntil(endTick);
    r.readErrors = m_task->getReadErrors();
    r.writeErrors = m_task->getTotalWriteErrors();
    r.verifyErrors = m_task->getTotalVerifyErrors();
    r.verifyReadErrors = m_task->getTotalVerifyReadErrors();
    r.blocks = r.copyDone ? m_task->getTotalBlocks() : m_task->getBlocksDone();
    r.sourceKind = copy.sourceKind;
    r.targetKind = copy.targetKind;
    r.sourceImageName = r.sourceKind == SideKind::image ? m_wizard->sourceImageName() : Ref<String>();
    r.targetImageName = r.targetKind == SideKind::image ? m_wizard->targetImageName() : Ref<String>();

    // A restore names the blocks its image holds as zeros, and tells when the
    // image's data could not be checked.
    r.unreadableBlocks = Ref<String>();
    r.imageUnchecked = false;
    Ref<ImageDescriptor> image;
    if (r.sourceKind == SideKind::image)
        m_wizard->sourceImage(&image);
    if (image && r.targetKind != SideKind::image) {
        r.unreadableBlocks = unreadableText(*image);
        r.imageUnchecked = !image->isCheckable();
    }

    Ref<Disk> drive = copy.sourceDrive;
    r.sourceDriveText = drive ? numberedWithSize(drive, copy.sourceIndex) : Ref<String>();
    r.sourcePartitionText = Ref<String>();
    if (drive && r.sourceKind != SideKind::drive) {
        if (copy.sourcePartition == noIndex) {
            // A host volume (an image's folder among them): the disk it lies on, not
            // the volume as a drive of no blocks.
            r.sourceDriveText = volumeDriveText(drive, true);
            r.sourcePartitionText = isHosted() ? volumeText(drive) : Ref<String>();
        } else {
            r.sourcePartitionText = numberedWithSize2(drive->partition(copy.sourcePartition), copy.sourcePartition);
        }
    }
    r.keepTargets(copy);
    r.wipedTargets = Ref<TList<Ref<String>>>();
    r.signaturesRenewed = false;

    // A target too small for the source's data: which partitions of a drive it
    // cuts (a sector copy also misses the source's last blocks where they hold
    // nothing; that alone leaves no partition cut).
    r.blocksNotCopied = m_task->getErrorCode() == CopyError::TargetTooSmall ? m_task->getBlocksNotCopied() : 0;
    r.cutPartitions = Ref<String>();
    r.cutShort = false;
    r.entriesCut = 0;
    r.entriesRemoved = 0;
    r.fileSystemsCut = 0;
    if (r.blocksNotCopied != 0) {
        uint64_t room = 0xFFFFFFFFu;
        for (uint32_t i = 0; m_targetDevices && i < m_targetDevices->count(); ++i) {
            Ref<BlockDev> const target = m_targetDevices->get(i);
            if (target && target->blockCount() < room)
                room = target->blockCount();
        }
        // Named by the file systems they hold: a partition cut only where its
        // file system has no blocks loses nothing.
        bool const wholeDrive = r.sourceKind == SideKind::drive && drive && drive->partitionCount() > 0;
        r.cutPartitions = wholeDrive ? fileSystemsPastEnd(drive, room) : Ref<String>();
        Ref<Partition> const part = drive && !wholeDrive ? drive->partition(copy.sourcePartition) : Ref<Partition>();
        if (part && !FileSystemRoom::fits(0, FileSystemRoom::ownBlocks(*part), room))
            r.cutPartitions = driveNumbers(&copy.sourcePartition, 1);
        r.cutShort = !wholeDrive || static_cast<bool>(r.cutPartitions);
    }

    uint32_t first = 0, last = 0;
    r.sourceRangeText = Ref<String>();
    if (m_wizard->option(CopyOption::sourceRange)) {
        m_wizard->sourceNumbers(&first, &last);
        r.sourceRangeText = rangeText(first, last);
    }
    r.targetRangeText = Ref<String>();
    if (m_wizard->option(CopyOption::targetRange)) {
        m_wizard->targetNumbers(&first, &last);
        r.targetRangeText = rangeText(first, last);
    }
}

void RunningCopy::requestCancel()
{
    if (!m_task || m_copyEnded)
        return;
    m_task->pause();
    if (m_refreshTimer)
        m_refreshTimer->stop();
    if (m_wizard)
        m_wizard->stopTimer();
    m_pauseTick = tickCount();
    uint32_t const status = m_task->getStatus();
    if (status > CopyStatus::Retrying && status != CopyStatus::Idle)
        MessageBoxes::askCancelFinishing(m_frame, Ref<CopyControl>(m_control));
    else
        MessageBoxes::askCancelCopy(m_frame, Ref<CopyControl>(m_control), m_copy && m_copy->multiTarget);
}

void RunningCopy::resume()
{
    if (!m_task || m_copyEnded)
        return;
    // The pause counts in no elapsed time.
    m_startTick += tickCount() - m_pauseTick;
    if (m_wizard)
        m_wizard->startTimer();
    if (m_refreshTimer)
        m_refreshTimer->start();
    m_task->resume();
}

bool RunningCopy::stop()
{
    if (!m_task || m_copyEnded || !m_copy)
        return false;
    bool const copyDone = m_task->isCopyDone();
    if (copyDone && (!m_task->getVerify() || m_task->isVerified())) {
        // Only the task's own end is left (resizing, or already over): let it run
        // so that the next tick sees it.
        resume();
        return false;
    }
    // The copy stood still from the pause on.
    endProgress(copyDone ? TextNo::statusVerifyStopped : TextNo::statusStopped, m_pauseTick);
    return true;
}

void RunningCopy::cancelTask()
{
    // Paused, so the task ends.
    if (m_task)
        m_task->cancel();
}
