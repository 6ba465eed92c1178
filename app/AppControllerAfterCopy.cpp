// The controller's steps after a copy: the wipe of an incomplete target, the
// media marker, the partition-table adjustment, the report and the drive release.
#include "app/AppController.h"

#include "app/MbrOptionsDialog.h"
#include "app/MbrSettings.h"
#include "app/MessageBoxes.h"
#include "copyengine/mbr/MbrHelper.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "runtime/HeapBuffer.h"
#include "runtime/services/Hosting.h"

namespace {

constexpr uint32_t driveKind = 1;
constexpr uint32_t partitionKind = 2;
constexpr uint32_t imageKind = 3;
// Marks an entry of m_targetPartitions that names no partition; copyTarget accepts it only when
// hosted on Windows.
constexpr uint32_t none = 0xFFFFFFFF;
constexpr uint32_t optionClearBlock3 = 24;
// How often a step that waits for the task's end looks again.
constexpr uint32_t taskEndPollMs = 200;
// Bytes 440 to 443 of the master boot record hold the signature; the partition table starts at
// 446.
constexpr uint32_t signatureOffset = 0x1B8;
constexpr uint32_t signatureBytes = 4;

// The disk signature in block 0 of a drive; false when the block cannot be read.
bool readSignature(Ref<BlockDev> const& drive, uint8_t* signature)
{
    // At least 512 bytes, so that the signature's last byte at 443 lies inside the buffer whatever
    // block size is reported. A drive with 4096-byte blocks gets 4096, since the read fills a
    // whole block.
    HeapBuffer block(drive && drive->blockSize() > 512 ? drive->blockSize() : 512, HeapBuffer::Fill::zero);
    if (!drive || !block || drive->read(0, 1, block.bytes()) != 1)
        return false;
    for (uint32_t i = 0; i < signatureBytes; ++i)
        signature[i] = block.bytes()[signatureOffset + i];
    return true;
}

// The empty braces set every flag to false and every number to zero, so a result of this kind also
// stands for "nothing was done".
MbrHelperOptions noRequests()
{
    MbrHelperOptions options = {};
    return options;
}

// The eight request flags of the options.
bool MbrHelperOptions::* const requestFlags[] = {
    &MbrHelperOptions::adjustPartitionType, &MbrHelperOptions::resizePartition, &MbrHelperOptions::adjustMBRCHS,
    &MbrHelperOptions::resetMBRWinID,       &MbrHelperOptions::adjustBSOffset,  &MbrHelperOptions::adjustBSCHS,
    &MbrHelperOptions::patchLBA,            &MbrHelperOptions::changeTargetVolumeID,
};

// Adds one target's requests and the helper's answer to what was asked and what
// was done: a request counts as done when every target that was asked it did it.
void addOutcome(MbrHelperOptions const& request, MbrHelperOptions const& result, bool first, MbrHelperOptions* asked,
                MbrHelperOptions* done)
{
    // Suppose two targets are both asked to resize and only the first manages it: asked stays true
    // and done turns false with the second. A flag that was not asked counts as ok, so done can be
    // true for it; processMbr masks that out at the end.
    for (bool MbrHelperOptions::*flag : requestFlags) {
        bool const ok = !(request.*flag) || result.*flag;
        asked->*flag = asked->*flag || request.*flag;
        done->*flag = (first || done->*flag) && ok;
    }
}

}

// Looks again on the controller's behalf whether the task has ended.
class TaskEndWait : public Object, public ProgressTick {
public:
    // A plain pointer, because a counted one would tie controller, timer and this object into a
    // ring that keeps itself alive.
    explicit TaskEndWait(AppController* controller)
        : m_controller(controller)
    {
    }
    void tick() override { m_controller->taskEndCheck(); }

private:
    // The controller owns the timer that holds this.
    AppController* m_controller;
};

// Puts a step off while the copy task still runs. True means the step is stored with its arguments
// and the caller must return at once; false means it may go on. There is one slot, so a later
// waiting step replaces an earlier one.
bool AppController::waitForTaskEnd(AfterStep step, bool first, bool second, MbrHelperOptions const& options)
{
    if (!m_task || m_task->isFinished())
        return false;
    m_waitingStep = step;
    m_waitingFirst = first;
    m_waitingSecond = second;
    m_waitingOptions = options;
    // Made at the first wait and used again for later ones.
    if (!m_taskEndWait)
        m_taskEndWait = Ref<RefreshTimer>(new RefreshTimer(taskEndPollMs, Ref<ProgressTick>(new TaskEndWait(this))));
    if (m_taskEndWait)
        m_taskEndWait->start();
    return true;
}

// Runs at each tick of the wait timer. Once the task has ended it stops the timer and calls the
// stored step again from its beginning; that step's own waitForTaskEnd then returns false and lets
// it through.
void AppController::taskEndCheck()
{
    if (m_task && !m_task->isFinished())
        return;
    if (m_taskEndWait)
        m_taskEndWait->stop();
    // Taken out and cleared before the call, because the called step may itself wait and store a
    // new step, which clearing afterwards would lose.
    AfterStep const step = m_waitingStep;
    m_waitingStep = AfterStep::none;
    switch (step) {
    case AfterStep::afterCopy:
        afterCopy();
        break;
    case AfterStep::wipeDisk:
        // Only a confirmed wipe ever waits, so the stored flag is true here.
        wipeDisk(m_waitingFirst);
        break;
    case AfterStep::removeMediaDirect:
        removeMediaDirect();
        break;
    case AfterStep::adjust:
        adjustPartitionTables(m_waitingFirst, m_waitingSecond);
        break;
    case AfterStep::processMbr:
        processMbr(m_waitingOptions, m_waitingFirst);
        break;
    case AfterStep::skip:
        skipAdjustment();
        break;
    default:
        break;
    }
}

// With a stored count of 3 this gives 3 for a multi-target copy and 1 otherwise. Zero means that
// no target is set.
uint32_t AppController::copyTargetCount() const
{
    if (m_targetCount == 0)
        return 0;
    return m_multiTarget ? m_targetCount : 1;
}

// A whole-drive source has no partition number, so the helper's wholeDrive mark takes its place.
uint32_t AppController::copySourcePartition() const
{
    return m_sourceKind == driveKind ? MbrHelper::wholeDrive : m_sourcePartition;
}

// Turns target number i into a drive index and a partition number. False when the target is an
// image, i is out of range, the drive is no longer listed or the partition does not exist; the two
// outputs are written only on success, so callers must skip the target on false.
bool AppController::copyTarget(uint32_t i, uint32_t* drive, uint32_t* partition)
{
    if (m_targetKind == imageKind || i >= copyTargetCount())
        return false;
    uint32_t index = m_targetIndex;
    uint32_t part = m_targetPartition;
    if (m_multiTarget) {
        if (!m_targetIndexes)
            return false;
        // A multi-target copy keeps its drives and partitions in parallel lists: entry i of one
        // belongs to entry i of the other. A missing partition list counts as "no partition
        // named".
        index = uint32_t(m_targetIndexes[i]);
        part = m_targetPartitions ? uint32_t(m_targetPartitions[i]) : none;
    }
    Ref<Disk> disk = DriveList::disk(index);
    if (!disk)
        return false;
    if (m_targetKind == driveKind) {
        part = MbrHelper::wholeDrive;
    } else if (part == none) {
        // Only a host volume stands for the partition as a whole.
        if (!isHostedOnWindows())
            return false;
        part = MbrHelper::wholeDrive;
    } else if (!disk->partition(part)) {
        return false;
    }
    *drive = index;
    *partition = part;
    return true;
}

// For a whole-drive target this makes a new Disk over the same device, so that the adjustment does
// not work on the listed object, which was there before the copy changed the drive. Partition
// targets keep the listed object. An empty Ref means the drive is gone.
Ref<Disk> AppController::adjustmentTarget(uint32_t drive)
{
    Ref<Disk> listed = DriveList::disk(drive);
    if (!listed || m_targetKind != driveKind)
        return listed;
    return Disk::create(listed->device(), listed->name());
}

// Works out whether one target partition needs another type or a smaller size to match its source.
// On false both flags are false, but newType and newSize keep what the caller had in them.
bool AppController::partitionNeeds(Ref<Disk> const& source, Ref<Disk> const& target, uint32_t partition, bool* type,
                                   bool* resize, uint32_t* newType, uint32_t* newSize)
{
    *type = false;
    *resize = false;
    Ref<Partition> part = target && partition != MbrHelper::wholeDrive ? target->partition(partition) : Ref<Partition>();
    // An image's own volume is not known here: the drive holding the image file
    // says nothing about it.
    if (!source || !part || m_sourceKind == imageKind)
        return false;
    uint32_t const sourcePartition = copySourcePartition();
    // Preset, so that the value is defined even if the helper has nothing to recommend.
    uint32_t recommended = MbrHelper::noType;
    MbrHelper::getRecommendedSettings(source, sourcePartition, target, partition, &recommended, nullptr);
    Ref<BlockDev> sourceDevice(source);
    if (sourcePartition != MbrHelper::wholeDrive) {
        Ref<Partition> from = source->partition(sourcePartition);
        if (!from)
            return false;
        sourceDevice = Ref<BlockDev>(from);
    }
    // The source's size becomes the new size. A source of 1000 blocks in a partition of 1500 wants
    // a resize to 1000; in a partition of 1000 or fewer it wants none.
    uint32_t const sourceBlocks = sourceDevice->blockCount();
    *newType = recommended;
    *newSize = sourceBlocks;
    *type = MbrSettings::typeChangeWanted(recommended, part->entry().type());
    *resize = sourceBlocks < part->blockCount();
    return true;
}

// The common end of the paths that adjust nothing further. The box returns at once, so the drives
// are released while it may still be open.
void AppController::reportAndRelease()
{
    MessageBoxes::copyReport(m_frame, Ref<CopyControl>(this), m_report);
    if (isHostedOnWindows())
        releaseDrives();
}

void AppController::showReport()
{
    MessageBoxes::copyReport(m_frame, Ref<CopyControl>(this), m_report);
}

void AppController::showFinalReport()
{
    showReport();
}

// First step after the copy. Read or write errors lead to the question about wiping the target;
// otherwise the chain goes on through the optional block 3 question to afterCopy.
void AppController::finishCopy()
{
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    // A missing report counts as a copy without errors.
    bool const clean = !m_report || (m_report->readErrors == 0 && m_report->writeErrors == 0);
    // Image targets are left out: even after errors they go on along the normal path.
    if (!clean && m_targetKind != imageKind) {
        MessageBoxes::askWipeIncompleteTarget(m_frame, false);
        return;
    }
    if (m_wizard && m_wizard->option(optionClearBlock3))
        MessageBoxes::askRemoveMediaDirect(m_frame, Ref<CopyControl>(this));
    else
        afterCopy();
}

// Takes the answer to the wipe question. A refusal continues just as finishCopy does after a copy
// without errors.
void AppController::wipeDisk(bool confirmed)
{
    if (!confirmed) {
        if (m_wizard && m_wizard->option(optionClearBlock3))
            MessageBoxes::askRemoveMediaDirect(m_frame, Ref<CopyControl>(this));
        else
            afterCopy();
        return;
    }
    // A task that is still writing could put back what the wipe has just removed.
    if (waitForTaskEnd(AfterStep::wipeDisk, true, false, noRequests()))
        return;
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    for (uint32_t i = 0; i < copyTargetCount(); ++i) {
        uint32_t drive = 0, partition = 0;
        if (!copyTarget(i, &drive, &partition))
            continue;
        Ref<Disk> disk = DriveList::disk(drive);
        Ref<BlockDev> device(disk);
        // For a partition target only that partition's own blocks are handed to the wipe, not the
        // drive around it.
        if (partition != MbrHelper::wholeDrive)
            device = Ref<BlockDev>(disk->partition(partition));
        if (device)
            MbrHelper::annihilateDiskStructures(device);
    }
    // With skip set no options are proposed; the call goes on to fitTables and the report.
    adjustPartitionTables(false, true);
}

void AppController::removeMediaDirect()
{
    if (waitForTaskEnd(AfterStep::removeMediaDirect, false, false, noRequests()))
        return;
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    // The kind is part of the loop condition, so partition and image targets pass through without
    // a change.
    for (uint32_t i = 0; m_targetKind == driveKind && i < copyTargetCount(); ++i) {
        uint32_t drive = 0, partition = 0;
        if (copyTarget(i, &drive, &partition))
            MbrHelper::removeMediaDirect(DriveList::disk(drive));
    }
    afterCopy();
}

void AppController::afterCopy()
{
    if (waitForTaskEnd(AfterStep::afterCopy, false, false, noRequests()))
        return;
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    // An image has no table on a drive to adjust, so the question is left out.
    if (m_targetKind == imageKind) {
        reportAndRelease();
        return;
    }
    MessageBoxes::askPartitionTableAdjustment(m_frame, Ref<CopyControl>(this));
}

// Prepares the adjustment and then either shows the options dialog or applies the recommendations
// directly. The skip flag is tested first and so wins over showDialog.
void AppController::adjustPartitionTables(bool showDialog, bool skip)
{
    if (waitForTaskEnd(AfterStep::adjust, showDialog, skip, noRequests()))
        return;
    // Cleared first, so that results of an earlier adjustment do not show up in this report.
    if (m_report) {
        m_report->adjustmentDialog = showDialog;
        m_report->adjustmentSkipped = skip;
        m_report->adjustmentRequested = noRequests();
        m_report->adjustmentResult = noRequests();
    }
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    if (m_targetKind == imageKind) {
        reportAndRelease();
        return;
    }
    if (skip) {
        // Left as copied, signature included; only entries past a smaller drive's end go.
        fitTables();
        reportAndRelease();
        return;
    }

    Ref<Disk> source = DriveList::disk(m_sourceIndex);
    uint32_t targetDrive = 0, targetPartition = 0;
    // The layout is read from the first target alone, even when there are several. If that target
    // is gone, an empty Ref is passed on and the dialog is given wholeDrive.
    bool const hasTarget = copyTarget(0, &targetDrive, &targetPartition);
    Ref<Disk> target = hasTarget ? adjustmentTarget(targetDrive) : Ref<Disk>();

    // Two sets are filled side by side and both go to the dialog; without the dialog only the
    // recommended set is used.
    MbrHelperOptions recommended = noRequests();
    MbrHelperOptions applicable = noRequests();
    MbrSettings::readNormalLayout(Ref<BlockDev>(target), recommended);
    MbrSettings::buildChsLayouts(recommended);
    MbrSettings::proposals(m_sourceKind, m_targetKind, &recommended, &applicable);

    if (m_targetKind == partitionKind) {
        bool typeWanted = false, resizeWanted = false;
        uint32_t newType = 0, newSize = 0;
        // A change is offered as soon as one partition needs it. If only the second of three is
        // too large, resize is set for all, and processMbr later limits it to the second. The new
        // type and size are those of the last partition examined, which is why processMbr works
        // them out again for several targets.
        for (uint32_t i = 0; i < copyTargetCount(); ++i) {
            uint32_t drive = 0, partition = 0;
            if (!copyTarget(i, &drive, &partition))
                continue;
            bool type = false, resize = false;
            if (!partitionNeeds(source, DriveList::disk(drive), partition, &type, &resize, &newType, &newSize))
                continue;
            typeWanted = typeWanted || type;
            resizeWanted = resizeWanted || resize;
        }
        for (MbrHelperOptions* options : { &recommended, &applicable }) {
            options->adjustPartitionType = typeWanted;
            options->resizePartition = resizeWanted;
            options->newType = newType;
            options->newSize = newSize;
        }
    }

    if (showDialog) {
        openMbrOptions(m_frame, recommended, applicable, Ref<MbrControl>(this), source, copySourcePartition(), target,
                       hasTarget ? targetPartition : MbrHelper::wholeDrive, recommended.newType, recommended.newSize);
        return;
    }
    processMbr(recommended, false);
}

// Applies the chosen options to each target in turn, gathers what was asked and what was done, and
// ends with one box. Options are taken by value, because a call from taskEndCheck passes the
// stored m_waitingOptions.
void AppController::processMbr(MbrHelperOptions options, bool showSignature)
{
    if (waitForTaskEnd(AfterStep::processMbr, showSignature, false, options))
        return;
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    Ref<Disk> source = DriveList::disk(m_sourceIndex);
    // The box shows the signature a target drive holds now, when the adjustment changed it.
    static_cast<void>(showSignature);
    bool signatureChanged = false;
    uint8_t signature[signatureBytes] = {};

    MbrHelperOptions asked = noRequests();
    MbrHelperOptions done = noRequests();
    bool anyTarget = false;
    for (uint32_t i = 0; i < copyTargetCount(); ++i) {
        uint32_t drive = 0, partition = 0;
        bool const known = copyTarget(i, &drive, &partition);
        // fitTables goes through all targets itself, so it runs once here; a run per target would
        // add to the report's counts again. It comes before adjustmentTarget, so the new Disk is
        // made after the table was cut.
        if (known && i == 0)
            fitTables();
        Ref<Disk> target = known ? adjustmentTarget(drive) : Ref<Disk>();
        uint8_t before[signatureBytes] = {};
        // Signatures are compared for whole-drive targets only, and only until a changed one is
        // found. If the second of three drives changes, its signature stays in the buffer for the
        // box and the third is not read.
        bool const drive0 = target && m_targetKind == driveKind && !signatureChanged
            && readSignature(Ref<BlockDev>(target), before);
        if (!target) {
            // Nothing asked of a target that is gone was done.
            addOutcome(options, noRequests(), !anyTarget, &asked, &done);
            anyTarget = true;
            continue;
        }
        MbrHelperOptions request = options;
        if (m_targetKind == partitionKind && copyTargetCount() > 1) {
            // Each partition gets its own type and size, and only what it needs.
            bool type = false, resize = false;
            uint32_t newType = 0, newSize = 0;
            partitionNeeds(source, target, partition, &type, &resize, &newType, &newSize);
            // Combined with the chosen options, so a change that was turned off stays off even
            // where the partition needs it.
            request.adjustPartitionType = request.adjustPartitionType && type;
            request.resizePartition = request.resizePartition && resize;
            request.newType = newType;
            request.newSize = newSize;
        }
        MbrHelperOptions const result
            = MbrHelper::process(source, copySourcePartition(), target, partition, request);
        // Read again from the drive after the helper has finished; one differing byte out of four
        // is enough. If either read fails, the target counts as unchanged.
        if (drive0 && readSignature(Ref<BlockDev>(target), signature)) {
            for (uint32_t b = 0; b < signatureBytes; ++b)
                signatureChanged = signatureChanged || signature[b] != before[b];
        }
        addOutcome(request, result, !anyTarget, &asked, &done);
        anyTarget = true;
    }
    // With no targets at all, everything requested is recorded as asked and not done.
    if (!anyTarget)
        addOutcome(options, noRequests(), true, &asked, &done);
    if (m_report) {
        m_report->adjustmentRequested = asked;
        // Only what was asked shows as done.
        for (bool MbrHelperOptions::*flag : requestFlags)
            done.*flag = done.*flag && asked.*flag;
        m_report->adjustmentResult = done;
    }

    // Just one box opens here: a changed signature is shown in place of the report.
    if (signatureChanged)
        MessageBoxes::diskSignatureChanged(m_frame, signature);
    else
        MessageBoxes::copyReport(m_frame, Ref<CopyControl>(this), m_report);
    if (isHostedOnWindows())
        releaseDrives();
}

// Cuts or removes table entries that reach past the end of a target drive. Does nothing for
// partition and image targets.
void AppController::fitTables()
{
    for (uint32_t i = 0; m_targetKind == driveKind && i < copyTargetCount(); ++i) {
        uint32_t drive = 0, partition = 0;
        // Set to zero for each target, so one that copyTarget refuses adds nothing. Two drives
        // with 1 and 2 entries cut raise entriesCut by 3.
        uint32_t cut = 0, removed = 0;
        if (copyTarget(i, &drive, &partition))
            MbrHelper::fitTableToDrive(Ref<BlockDev>(DriveList::disk(drive)), &cut, &removed);
        if (m_report) {
            m_report->entriesCut += cut;
            m_report->entriesRemoved += removed;
        }
    }
}

// Even without an adjustment the tables are still fitted, since a smaller drive must not keep
// entries beyond its end.
void AppController::skipAdjustment()
{
    if (waitForTaskEnd(AfterStep::skip, false, false, noRequests()))
        return;
    fitTables();
    if (m_report) {
        m_report->adjustmentSkipped = true;
        m_report->adjustmentRequested = noRequests();
        m_report->adjustmentResult = noRequests();
    }
    reportAndRelease();
}

// Lists the host volumes that have at least one extent on the given drive. A drive that is itself
// a host volume gives a list of just itself, and an empty drive gives an empty list.
Ref<TList<Ref<Disk>>> AppController::volumesOn(Ref<Disk> const& drive)
{
    Ref<TList<Ref<Disk>>> volumes = TList<Ref<Disk>>::create();
    if (!drive || !volumes)
        return volumes;
    if (drive->isHostVolume()) {
        volumes->ins(0, drive);
        return volumes;
    }
    for (uint32_t i = 0; i < DriveList::hostVolumeCount(); ++i) {
        Ref<Disk> volume = DriveList::hostVolume(i);
        if (!volume)
            continue;
        for (uint32_t e = 0; e < volume->hostExtentCount(); ++e) {
            if (volume->hostExtentDisk(e) == drive->hostDiskNumber()) {
                volumes->ins(volumes->count(), volume);
                // Leaves the extent loop at the first match, so a volume with several extents on
                // this disk is listed once.
                break;
            }
        }
    }
    return volumes;
}

// Works in a fixed order: volume updates on the targets, unlocking of the source, unlocking of the
// targets, then disk updates. The volume updates are thus requested before this method unlocks
// anything.
void AppController::releaseDrives()
{
    if (m_wizard)
        m_wizard->kinds(&m_sourceKind, &m_targetKind);
    // Zero for an image, so the three target loops below do nothing and only the source is
    // unlocked.
    uint32_t const targets = m_targetKind == imageKind ? 0 : m_targetCount;
    auto targetDisk = [this](uint32_t i) {
        return DriveList::disk(m_targetIndexes ? uint32_t(m_targetIndexes[i]) : m_targetIndex);
    };
    // Takes a pointer to a Disk method, so the same walk over a drive's volumes serves both the
    // update and the unlock.
    auto onVolumes = [](Ref<Disk> const& drive, void (Disk::*action)()) {
        Ref<TList<Ref<Disk>>> volumes = volumesOn(drive);
        for (uint32_t v = 0; volumes && v < volumes->count(); ++v)
            (volumes->get(v).get()->*action)();
    };
    for (uint32_t i = 0; i < targets; ++i)
        onVolumes(targetDisk(i), &Disk::requestVolumeUpdate);
    if (m_sourceKind != imageKind)
        onVolumes(DriveList::disk(m_sourceIndex), &Disk::unlock);
    for (uint32_t i = 0; i < targets; ++i)
        onVolumes(targetDisk(i), &Disk::unlock);
    for (uint32_t i = 0; i < targets; ++i) {
        Ref<Disk> disk = targetDisk(i);
        // Host volumes are left out here; their update was already requested in the first loop.
        if (disk && !disk->isHostVolume())
            disk->requestDiskUpdate();
    }
    m_sourceLocked = false;
    m_targetsLocked = false;
}
