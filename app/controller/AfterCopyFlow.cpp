// The steps after a copy: the wipe of an incomplete target, the media marker,
// the partition-table adjustment, the report and the drive release.
#include "app/controller/AfterCopyFlow.h"
#include "app/model/CopyKinds.h"

#include "app/dialogs/MbrOptionsDialog.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/MbrSettings.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "copyengine/mbr/MbrHelper.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "disk/PartitionTypes.h"
#include "disk/bootsector/BootSectorEdit.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/services/Hosting.h"

namespace {

// How often a step that waits for the task's end looks again.
constexpr uint32_t taskEndPollMs = 200;
constexpr uint32_t signatureOffset = PartitionTableLayout::diskSignatureOffset;
constexpr uint32_t signatureBytes = PartitionTableLayout::diskSignatureBytes;

// The blocks the file system in the device takes (0 when none is found).
uint64_t volumeBlocksIn(Ref<BlockDev> const& device)
{
    if (!device || device->blockSize() < BootSectorEdit::bootSectorBytes)
        return 0;
    HeapBuffer block(device->blockSize(), HeapBuffer::Fill::zero);
    if (!block || device->read(0, 1, block.bytes()) != 1)
        return 0;
    return BootSectorEdit::volumeBlocks(block.bytes(), device->blockSize());
}

// The disk signature in block 0 of a drive; false when the block cannot be read.
bool readSignature(Ref<BlockDev> const& drive, uint8_t* signature)
{
    HeapBuffer block(drive && drive->blockSize() > 512 ? drive->blockSize() : 512, HeapBuffer::Fill::zero);
    if (!drive || !block || drive->read(0, 1, block.bytes()) != 1)
        return false;
    for (uint32_t i = 0; i < signatureBytes; ++i)
        signature[i] = block.bytes()[signatureOffset + i];
    return true;
}

bool isFat16Type(uint32_t type)
{
    return type == PartitionTypeId::smallFat16 || type == PartitionTypeId::fat16 || type == PartitionTypeId::fat16Lba;
}

// The type the file system in a partition of the drive asks for (the entry's own
// type when none is recognised there).
uint32_t fileSystemType(Ref<Disk> const& drive, uint32_t partition)
{
    uint32_t type = MbrHelper::noType;
    if (drive && drive->partition(partition))
        MbrHelper::getRecommendedSettings(drive, partition, drive, partition, &type, nullptr);
    return type;
}

MbrHelperOptions noRequests()
{
    MbrHelperOptions options = {};
    return options;
}

// Adds one target's requests and the helper's answer to what was asked and what
// was done: a request counts as done when every target that was asked it did it.
void addOutcome(MbrHelperOptions const& request, MbrHelperOptions const& result, bool first, MbrHelperOptions* asked,
                MbrHelperOptions* done)
{
    for (bool MbrHelperOptions::*flag : MbrSettings::requestFlags) {
        bool const ok = !(request.*flag) || result.*flag;
        asked->*flag = asked->*flag || request.*flag;
        done->*flag = (first || done->*flag) && ok;
    }
}

}

// Looks again on the flow's behalf whether the task has ended.
class TaskEndWait : public Object, public ProgressTick {
public:
    explicit TaskEndWait(AfterCopyFlow* flow)
        : m_flow(flow)
    {
    }
    void tick() override { m_flow->taskEndCheck(); }

private:
    // The flow owns the timer that holds this.
    AfterCopyFlow* m_flow;
};

AfterCopyFlow::AfterCopyFlow(Ref<Frame> frame, Ref<CopyReport> report, Ref<RunningCopy> running,
                             Ref<MbrOptionsWindow> mbrOptions, DriveLocks* locks, Faces faces)
    : m_frame(frame)
    , m_report(report)
    , m_running(running)
    , m_mbrOptions(mbrOptions)
    , m_locks(locks)
    , m_faces(faces)
{
}

AfterCopyFlow::~AfterCopyFlow()
{
    stopWaiting();
}

void AfterCopyFlow::stopWaiting()
{
    if (m_taskEndWait)
        m_taskEndWait->stop();
    m_taskEndWait.release();
}

bool AfterCopyFlow::waitForTaskEnd(Step step, bool first, bool second, MbrHelperOptions const& options)
{
    if (!task() || task()->isFinished())
        return false;
    m_waitingStep = step;
    m_waitingFirst = first;
    m_waitingSecond = second;
    m_waitingOptions = options;
    if (!m_taskEndWait)
        m_taskEndWait = Ref<RefreshTimer>(new RefreshTimer(taskEndPollMs, Ref<ProgressTick>(new TaskEndWait(this))));
    if (m_taskEndWait)
        m_taskEndWait->start();
    return true;
}

void AfterCopyFlow::taskEndCheck()
{
    if (task() && !task()->isFinished())
        return;
    if (m_taskEndWait)
        m_taskEndWait->stop();
    Step const step = m_waitingStep;
    m_waitingStep = Step::none;
    switch (step) {
    case Step::afterStop:
        afterStop();
        break;
    case Step::afterCopy:
        m_faces.copy->afterCopy();
        break;
    case Step::wipeDisk:
        m_faces.answers->wipeDisk(m_waitingFirst);
        break;
    case Step::removeMediaDirect:
        m_faces.copy->removeMediaDirect();
        break;
    case Step::adjust:
        m_faces.copy->adjustPartitionTables(m_waitingFirst, m_waitingSecond);
        break;
    case Step::processMbr:
        m_faces.mbr->processMbr(m_waitingOptions, m_waitingFirst);
        break;
    case Step::skip:
        m_faces.mbr->skipAdjustment();
        break;
    default:
        break;
    }
}

uint32_t AfterCopyFlow::copyTargetCount() const
{
    return copy() ? copy()->targetCount() : 0;
}

uint32_t AfterCopyFlow::copySourcePartition() const
{
    return !copy() || copy()->sourceKind == SideKind::drive ? MbrHelper::wholeDrive : copy()->sourcePartition;
}

bool AfterCopyFlow::copyTarget(uint32_t i, Ref<Disk>* drive, uint32_t* partition)
{
    if (!copy() || copy()->targetKind == SideKind::image || i >= copyTargetCount())
        return false;
    CopyRecord::Target const target = copy()->target(i);
    uint32_t part = target.partition;
    if (!target.disk)
        return false;
    if (copy()->targetKind == SideKind::drive) {
        part = MbrHelper::wholeDrive;
    } else if (part == noIndex) {
        // Only a host volume stands for the partition as a whole.
        if (!isHosted())
            return false;
        part = MbrHelper::wholeDrive;
    } else if (!target.disk->partition(part)) {
        return false;
    }
    *drive = target.disk;
    *partition = part;
    return true;
}

bool AfterCopyFlow::targetIncomplete(uint32_t i)
{
    // What the source did not give (a stop, read errors) every target lacks.
    if (copyTargetCount() <= 1 || !m_report || !m_report->copyDone || m_report->readErrors > 0 || !task())
        return true;
    if (task()->getWriteErrors(i) > 0)
        return true;
    return task()->getVerify() && (task()->getVerifyErrors(i) > 0 || task()->getVerifyReadErrors(i) > 0);
}

Ref<Disk> AfterCopyFlow::adjustmentTarget(Ref<Disk> const& listed)
{
    if (!listed || !copy() || copy()->targetKind != SideKind::drive)
        return listed;
    return Disk::create(listed->device(), listed->name());
}

bool AfterCopyFlow::partitionNeeds(Ref<Disk> const& source, Ref<Disk> const& target, uint32_t partition, bool* type,
                                   bool* resize, uint32_t* newType, uint32_t* newSize)
{
    *type = false;
    *resize = false;
    Ref<Partition> part = target && partition != MbrHelper::wholeDrive ? target->partition(partition)
                                                                       : Ref<Partition>();
    // An image's own volume is not known here: the drive holding the image file
    // says nothing about it.
    if (!source || !part || !copy() || copy()->sourceKind == SideKind::image)
        return false;
    uint32_t const sourcePartition = copySourcePartition();
    uint32_t recommended = MbrHelper::noType;
    MbrHelper::getRecommendedSettings(source, sourcePartition, target, partition, &recommended, nullptr);
    Ref<BlockDev> sourceDevice(source);
    if (sourcePartition != MbrHelper::wholeDrive) {
        Ref<Partition> from = source->partition(sourcePartition);
        if (!from)
            return false;
        sourceDevice = Ref<BlockDev>(from);
    }
    uint32_t const sourceBlocks = sourceDevice->blockCount();
    *newType = recommended;
    *newSize = sourceBlocks;
    *type = MbrSettings::typeChangeWanted(recommended, part->entry().type());
    // A grown file system fills the partition: its entry keeps that size.
    *resize = !copy()->grown && sourceBlocks < part->blockCount() && volumeBlocksIn(part) <= sourceBlocks;
    if (!*resize)
        *newSize = part->blockCount();
    return true;
}

bool AfterCopyFlow::grownTypeWanted(Ref<Disk> const& target, uint32_t* partition, uint32_t* type)
{
    *partition = MbrHelper::wholeDrive;
    *type = MbrHelper::noType;
    if (!target || !copy() || !copy()->grown || copy()->targetKind != SideKind::drive)
        return false;
    Ref<Partition> const grown = target->partition(target->lastDataPartition());
    if (!grown)
        return false;
    *partition = target->lastDataPartition();
    *type = fileSystemType(target, *partition);
    return MbrSettings::typeChangeWanted(*type, grown->entry().type());
}

bool AfterCopyFlow::grewIntoFat32(uint32_t i)
{
    Ref<Disk> listed;
    uint32_t partition = 0;
    if (!copy() || !copy()->grown || !copyTarget(i, &listed, &partition))
        return false;
    Ref<Disk> const target = adjustmentTarget(listed);
    Ref<Disk> const source = copy()->sourceDrive;
    uint32_t before = MbrHelper::noType;
    if (copy()->targetKind == SideKind::drive) {
        if (!target)
            return false;
        partition = target->lastDataPartition();
        Ref<Partition> const grown = target->partition(partition);
        if (!grown)
            return false;
        // An image's volumes are not known here: the entry it wrote tells what it held.
        if (copy()->sourceKind != SideKind::drive)
            before = grown->entry().type();
        else if (source)
            before = fileSystemType(source, source->lastDataPartition());
    } else if (copy()->sourceKind == SideKind::partition && partition != MbrHelper::wholeDrive) {
        before = fileSystemType(source, copy()->sourcePartition);
    }
    uint32_t const now = fileSystemType(target, partition);
    return isFat16Type(before) && (now == PartitionTypeId::fat32 || now == PartitionTypeId::fat32Lba);
}

void AfterCopyFlow::showReport()
{
    MessageBoxes::copyReport(m_frame, Ref<CopyControl>(m_faces.copy), m_report);
    m_running->close();
}

void AfterCopyFlow::reportAndRelease()
{
    // The drives are free before the user reads the report.
    if (isHosted())
        releaseDrives();
    showReport();
}

void AfterCopyFlow::finishCopy(uint32_t setupTargetKind)
{
    uint32_t const targetKind = copy() ? copy()->targetKind : setupTargetKind;
    bool const clean = !m_report || (m_report->readErrors == 0 && m_report->writeErrors == 0);
    if (!clean && targetKind != SideKind::image) {
        askWipe(false);
        return;
    }
    markerOrAfterCopy();
}

void AfterCopyFlow::afterStop()
{
    Ref<CopyTask> const stopped = task();
    Ref<CopyRecord> const record = copy();
    if (!stopped || !record)
        return;
    // Targets untouched at the stop may still get the write that was on its way:
    // the task's end tells for sure.
    if (m_report && m_report->untouched()) {
        if (waitForTaskEnd(Step::afterStop, false, false, noRequests()))
            return;
        m_report->targetsTouched = stopped->isTargetTouched();
    }
    // Nothing to wipe, mark or adjust on targets that are as they were.
    if (m_report && m_report->untouched()) {
        markerOrAfterCopy();
        return;
    }
    bool const copyDone = stopped->isCopyDone();
    bool const incomplete = record->targetKind != SideKind::image
        && (stopped->getReadErrors() > 0 || stopped->getTotalWriteErrors() > 0 || !copyDone);
    if (incomplete)
        askWipe(!copyDone);
    else
        markerOrAfterCopy();
}

void AfterCopyFlow::markerOrAfterCopy()
{
    // A target the copy never wrote keeps its own block 3.
    if (copy() && copy()->clearBlock3 && !(m_report && m_report->untouched()))
        MessageBoxes::askRemoveMediaDirect(m_frame, Ref<CopyControl>(m_faces.copy));
    else
        m_faces.copy->afterCopy();
}

Ref<String> AfterCopyFlow::targetName(uint32_t i)
{
    CopyRecord::Target const target = copy() ? copy()->target(i) : CopyRecord::Target();
    Ref<Partition> part = target.disk && target.partition != noIndex ? target.disk->partition(target.partition)
                                                                     : Ref<Partition>();
    Ref<String> name = target.disk ? numberedWithSize(target.disk, target.drive) : Ref<String>();
    if (name && part && copy()->targetKind == SideKind::partition)
        name = TextBuilder().add(name).add(" - ").add(numberedWithSize(part, target.partition)).text();
    return name;
}

void AfterCopyFlow::askWipe(bool cancelled)
{
    // The box names the targets the wipe would erase.
    Ref<TList<Ref<String>>> names = TList<Ref<String>>::create();
    for (uint32_t i = 0; names && i < copyTargetCount(); ++i) {
        Ref<String> const name = targetIncomplete(i) ? targetName(i) : Ref<String>();
        if (name)
            names->ins(names->count(), name);
    }
    MessageBoxes::askWipeIncompleteTarget(m_frame, cancelled, names);
}

void AfterCopyFlow::wipeDisk(bool confirmed)
{
    if (!confirmed) {
        markerOrAfterCopy();
        return;
    }
    if (waitForTaskEnd(Step::wipeDisk, true, false, noRequests()))
        return;
    // Only what lacks data is erased: a target written whole keeps it. The report
    // names what was wiped.
    Ref<TList<Ref<String>>> wiped = TList<Ref<String>>::create();
    for (uint32_t i = 0; i < copyTargetCount(); ++i) {
        Ref<Disk> disk;
        uint32_t partition = 0;
        if (!targetIncomplete(i) || !copyTarget(i, &disk, &partition))
            continue;
        Ref<BlockDev> device(disk);
        if (partition != MbrHelper::wholeDrive)
            device = Ref<BlockDev>(disk->partition(partition));
        if (!device)
            continue;
        MbrHelper::annihilateDiskStructures(device);
        Ref<String> const name = targetName(i);
        if (wiped && name)
            wiped->ins(wiped->count(), name);
    }
    if (m_report)
        m_report->wipedTargets = wiped;
    m_faces.copy->adjustPartitionTables(false, true);
}

void AfterCopyFlow::removeMediaDirect()
{
    if (waitForTaskEnd(Step::removeMediaDirect, false, false, noRequests()))
        return;
    for (uint32_t i = 0; copy() && copy()->targetKind == SideKind::drive && i < copyTargetCount(); ++i) {
        Ref<Disk> disk;
        uint32_t partition = 0;
        if (copyTarget(i, &disk, &partition))
            MbrHelper::removeMediaDirect(disk);
    }
    m_faces.copy->afterCopy();
}

void AfterCopyFlow::afterCopy()
{
    if (waitForTaskEnd(Step::afterCopy, false, false, noRequests()))
        return;
    // A copy that ended before it wrote a block (a refused restore) left the
    // targets as they were: there is nothing to fit, and the copy is not done.
    bool const nothingWritten = m_report && m_report->untouched();
    if (!copy() || copy()->targetKind == SideKind::image || nothingWritten) {
        reportAndRelease();
        return;
    }
    // Stopped, cut short or with errors, the copy is not called done.
    bool const complete = m_report && m_report->copyDone && m_report->endCode == 0 && !m_report->cutShort
        && m_report->readErrors == 0 && m_report->writeErrors == 0;
    MessageBoxes::askPartitionTableAdjustment(m_frame, Ref<CopyControl>(m_faces.copy), complete);
}

void AfterCopyFlow::adjustPartitionTables(bool showDialog, bool skip)
{
    if (waitForTaskEnd(Step::adjust, showDialog, skip, noRequests()))
        return;
    if (m_report) {
        m_report->adjustmentDialog = showDialog;
        m_report->adjustmentSkipped = skip;
        m_report->adjustmentRequested = noRequests();
        m_report->adjustmentResult = noRequests();
        m_report->grownSizeKept = false;
        m_report->signaturesRenewed = false;
        m_report->grownIntoFat32 = false;
        for (uint32_t i = 0; i < copyTargetCount(); ++i)
            m_report->grownIntoFat32 = m_report->grownIntoFat32 || grewIntoFat32(i);
    }
    if (!copy() || copy()->targetKind == SideKind::image) {
        reportAndRelease();
        return;
    }
    uint32_t const sourceKind = copy()->sourceKind;
    uint32_t const targetKind = copy()->targetKind;
    if (skip) {
        // Left as copied, signature included; only entries past a smaller drive's end go.
        fitTables();
        reportAndRelease();
        return;
    }

    Ref<Disk> source = copy()->sourceDrive;
    Ref<Disk> targetDrive;
    uint32_t targetPartition = 0;
    bool const hasTarget = copyTarget(0, &targetDrive, &targetPartition);
    Ref<Disk> target = hasTarget ? adjustmentTarget(targetDrive) : Ref<Disk>();

    MbrHelperOptions recommended = noRequests();
    MbrHelperOptions applicable = noRequests();
    MbrSettings::readNormalLayout(Ref<BlockDev>(target), recommended);
    MbrSettings::buildChsLayouts(recommended);
    MbrSettings::proposals(sourceKind, targetKind, &recommended, &applicable);

    if (targetKind == SideKind::partition) {
        bool typeWanted = false, resizeWanted = false;
        uint32_t newType = 0, newSize = 0;
        for (uint32_t i = 0; i < copyTargetCount(); ++i) {
            Ref<Disk> drive;
            uint32_t partition = 0;
            if (!copyTarget(i, &drive, &partition))
                continue;
            bool type = false, resize = false;
            if (!partitionNeeds(source, drive, partition, &type, &resize, &newType, &newSize))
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
    // Growth may have changed what the last partition of a drive target holds (a
    // FAT16 past 32 MiB, or one that became FAT32): its entry takes that type.
    uint32_t shownPartition = hasTarget ? targetPartition : MbrHelper::wholeDrive;
    if (targetKind == SideKind::drive && copy()->grown) {
        bool typeWanted = false;
        uint32_t newType = 0;
        for (uint32_t i = 0; i < copyTargetCount(); ++i) {
            Ref<Disk> listed;
            uint32_t partition = 0, grown = 0, type = 0;
            if (!copyTarget(i, &listed, &partition))
                continue;
            Ref<Disk> const drive = i == 0 ? target : adjustmentTarget(listed);
            if (grownTypeWanted(drive, &grown, &type)) {
                typeWanted = true;
                newType = type;
            }
            if (i == 0 && grown != MbrHelper::wholeDrive)
                shownPartition = grown;
        }
        for (MbrHelperOptions* options : { &recommended, &applicable }) {
            options->adjustPartitionType = typeWanted;
            options->newType = newType;
        }
    }

    if (showDialog && m_mbrOptions) {
        m_mbrOptions->open(m_frame, recommended, applicable, Ref<MbrControl>(m_faces.mbr), source,
                           copySourcePartition(), target, shownPartition, recommended.newType, recommended.newSize);
        return;
    }
    m_faces.mbr->processMbr(recommended, false);
}

void AfterCopyFlow::processMbr(MbrHelperOptions options, bool showSignature)
{
    if (waitForTaskEnd(Step::processMbr, showSignature, false, options))
        return;
    Ref<Disk> source = copy() ? copy()->sourceDrive : Ref<Disk>();
    // The box shows the signature each target drive holds now, when the adjustment changed it.
    static_cast<void>(showSignature);
    HeapBuffer signatures(signatureBytes, copyTargetCount() + 1, HeapBuffer::Fill::zero);
    Ref<TList<Ref<String>>> renewed = TList<Ref<String>>::create();
    uint32_t driveTargets = 0;

    MbrHelperOptions asked = noRequests();
    MbrHelperOptions done = noRequests();
    bool anyTarget = false;
    bool grownKept = false;
    for (uint32_t i = 0; i < copyTargetCount(); ++i) {
        Ref<Disk> listed;
        uint32_t partition = 0;
        bool const known = copyTarget(i, &listed, &partition);
        if (known && i == 0)
            fitTables();
        Ref<Disk> target = known ? adjustmentTarget(listed) : Ref<Disk>();
        uint8_t before[signatureBytes] = {};
        bool const driveTarget = target && copy()->targetKind == SideKind::drive;
        bool const readBefore = driveTarget && readSignature(Ref<BlockDev>(target), before);
        if (driveTarget)
            ++driveTargets;
        if (!target) {
            // Nothing asked of a target that is gone was done.
            addOutcome(options, noRequests(), !anyTarget, &asked, &done);
            anyTarget = true;
            continue;
        }
        MbrHelperOptions request = options;
        if (copy()->targetKind == SideKind::partition && copyTargetCount() > 1) {
            // Each partition gets its own type and size, and only what it needs.
            bool type = false, resize = false;
            uint32_t newType = 0, newSize = 0;
            partitionNeeds(source, target, partition, &type, &resize, &newType, &newSize);
            request.adjustPartitionType = request.adjustPartitionType && type;
            request.resizePartition = request.resizePartition && resize;
            request.newType = newType;
            request.newSize = newSize;
        }
        if (request.resizePartition && partition != MbrHelper::wholeDrive) {
            // No entry becomes smaller than the file system it holds.
            Ref<Partition> part = target->partition(partition);
            bool const cuts = part && request.newSize < part->blockCount()
                && (copy()->grown || volumeBlocksIn(Ref<BlockDev>(part)) > request.newSize);
            if (cuts) {
                request.resizePartition = false;
                grownKept = true;
            }
        }
        // A drive target's grown partition takes its type in a step of its own.
        MbrHelperOptions typeResult = noRequests();
        if (copy()->targetKind == SideKind::drive) {
            uint32_t grown = 0, type = 0;
            request.adjustPartitionType = request.adjustPartitionType && grownTypeWanted(target, &grown, &type);
            if (request.adjustPartitionType) {
                MbrHelperOptions typeOnly = noRequests();
                typeOnly.adjustPartitionType = true;
                typeOnly.newType = type;
                typeResult = MbrHelper::process(source, copySourcePartition(), target, grown, typeOnly);
            }
        }
        MbrHelperOptions driveRequest = request;
        if (copy()->targetKind == SideKind::drive)
            driveRequest.adjustPartitionType = false;
        MbrHelperOptions result = MbrHelper::process(source, copySourcePartition(), target, partition, driveRequest);
        if (copy()->targetKind == SideKind::drive)
            result.adjustPartitionType = typeResult.adjustPartitionType;
        uint8_t* const after = signatures && renewed ? signatures.bytes() + renewed->count() * signatureBytes : nullptr;
        if (readBefore && after && readSignature(Ref<BlockDev>(target), after)
            && !Mem::equal(after, before, signatureBytes))
            renewed->ins(renewed->count(), numberedShort(listed, copy()->target(i).drive));
        addOutcome(request, result, !anyTarget, &asked, &done);
        anyTarget = true;
    }
    if (!anyTarget)
        addOutcome(options, noRequests(), true, &asked, &done);
    if (m_report) {
        m_report->adjustmentRequested = asked;
        // Only what was asked shows as done.
        for (bool MbrHelperOptions::*flag : MbrSettings::requestFlags)
            done.*flag = done.*flag && asked.*flag;
        m_report->adjustmentResult = done;
        m_report->grownSizeKept = grownKept || (copy() && copy()->grown && copy()->targetKind == SideKind::partition);
        m_report->signaturesRenewed = renewed && driveTargets > 0 && renewed->count() == driveTargets;
    }

    if (renewed && renewed->count() > 0 && signatures) {
        MessageBoxes::diskSignaturesChanged(m_frame, renewed, signatures.bytes(),
                                            copy()->sourceKind == SideKind::image);
        if (isHosted())
            releaseDrives();
        return;
    }
    reportAndRelease();
}

void AfterCopyFlow::fitTables()
{
    for (uint32_t i = 0; copy() && copy()->targetKind == SideKind::drive && i < copyTargetCount(); ++i) {
        Ref<Disk> drive;
        uint32_t partition = 0;
        uint32_t cut = 0, removed = 0, fileSystemsCut = 0;
        if (copyTarget(i, &drive, &partition))
            MbrHelper::fitTableToDrive(Ref<BlockDev>(drive), &cut, &removed, &fileSystemsCut);
        if (m_report) {
            m_report->entriesCut += cut;
            m_report->entriesRemoved += removed;
            m_report->fileSystemsCut += fileSystemsCut;
        }
    }
}

void AfterCopyFlow::skipAdjustment()
{
    if (waitForTaskEnd(Step::skip, false, false, noRequests()))
        return;
    fitTables();
    if (m_report) {
        m_report->adjustmentSkipped = true;
        m_report->adjustmentRequested = noRequests();
        m_report->adjustmentResult = noRequests();
        m_report->grownSizeKept = false;
        m_report->signaturesRenewed = false;
    }
    reportAndRelease();
}

void AfterCopyFlow::releaseDrives()
{
    m_locks->release(copy());
}
