// The two message boxes composed of many lines: the copy summary before a copy
// and the copy report after it.
#include "app/dialogs/MessageBoxParts.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/AppResources.h"
#include "app/model/CopyKinds.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "copyengine/CopyTask.h"
#include "copyengine/FileSystemRoom.h"
#include "disk/DriveList.h"
#include "runtime/Heap.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t wholeDrive = CopySetup::wholeDrive;
// Target lists longer than this are split over two lines.
constexpr uint32_t longestTargetList = 8;

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

// "label: value" with the catalogue label.
Ref<String> labelled(uint32_t label, Ref<String> value)
{
    return TextBuilder().add(text(label)).add(": ").add(value).text();
}

// The device a kind of copy uses: the partition when one is set (not for drive copies).
Ref<BlockDev> deviceOf(Ref<Disk> drive, uint32_t kind, uint32_t partition)
{
    if (!drive)
        return Ref<BlockDev>();
    if (kind != SideKind::drive && partition != wholeDrive)
        return drive->partition(partition);
    return drive;
}

uint64_t blocksOf(Ref<BlockDev> device)
{
    return device ? device->blockCount() : 0;
}

// Whether a copy that checks its file systems refuses targets of targetBlocks:
// a file system of the source (or the image's last one) ends past them.
bool refusedForRoom(CopySetup const& s, uint64_t targetBlocks)
{
    if (!s.fileSystemsChecked || s.sourceRange)
        return false;
    if (s.sourceKind == SideKind::image)
        return s.sourceImage && s.sourceImage->getFileSystemEnd() > targetBlocks;
    Ref<Disk> const drive = DriveList::disk(s.sourceDrive);
    Ref<BlockDev> const source = deviceOf(drive, s.sourceKind, s.sourcePartition);
    Disk* const table = s.sourceKind == SideKind::drive ? drive.get() : nullptr;
    return source && FileSystemRoom::misfitsOn(*source, table, targetBlocks, nullptr, 0) > 0;
}

// The target pairs sorted by drive, then partition, so that a long list splits
// where its text does; both arrays null when memory is short.
class SortedTargets {
public:
    SortedTargets(uint32_t const* drives, uint32_t const* partitions, uint32_t count)
        : m_drives(static_cast<uint32_t*>(Heap::alloc(count * sizeof(uint32_t) + 4)))
        , m_partitions(static_cast<uint32_t*>(Heap::alloc(count * sizeof(uint32_t) + 4)))
    {
        if (!m_drives || !m_partitions || !drives) {
            release();
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t const drive = drives[i];
            uint32_t const partition = partitions ? partitions[i] : 0;
            uint32_t j = i;
            for (; j > 0 && (m_drives[j - 1] > drive || (m_drives[j - 1] == drive && m_partitions[j - 1] > partition));
                 --j) {
                m_drives[j] = m_drives[j - 1];
                m_partitions[j] = m_partitions[j - 1];
            }
            m_drives[j] = drive;
            m_partitions[j] = partition;
        }
    }
    ~SortedTargets() { release(); }
    SortedTargets(SortedTargets const&) = delete;
    SortedTargets& operator=(SortedTargets const&) = delete;

    uint32_t const* drives() const { return m_drives; }
    uint32_t const* partitions() const { return m_partitions; }

private:
    void release()
    {
        if (m_drives)
            Heap::free(m_drives);
        if (m_partitions)
            Heap::free(m_partitions);
        m_drives = nullptr;
        m_partitions = nullptr;
    }

    uint32_t* m_drives;
    uint32_t* m_partitions;
};

// The list of targets on several drives: partition numbers, or on the Windows host
// volume letters when the targets are volumes.
Ref<String> targetList(uint32_t const* drives, uint32_t const* partitions, uint32_t count, bool volumes)
{
    return volumes ? volumeLetters(drives, count) : partitionNumbers(drives, partitions, count);
}

}

Ref<String> copyTargetNames(CopyRecord const& copy)
{
    uint32_t const n = copy.targetCount();
    uint32_t* const drives = n ? static_cast<uint32_t*>(Heap::alloc(n * 2 * sizeof(uint32_t))) : nullptr;
    if (!drives)
        return String::create();
    uint32_t* const partitions = drives + n;
    bool volumes = true;
    for (uint32_t i = 0; i < n; ++i) {
        drives[i] = copy.target(i).drive;
        partitions[i] = copy.target(i).partition;
        volumes = volumes && partitions[i] == CopyRecord::noIndex;
    }
    Ref<String> names;
    if (copy.targetKind == SideKind::drive)
        names = driveNumbersText(drives, n);
    else if (volumes)
        names = TextBuilder().add("Volume ").add(targetList(drives, partitions, n, true)).text();
    else
        names = partitionNumbersText(drives, partitions, n);
    Heap::free(drives);
    return names;
}

namespace {

// The same list in two halves, the first (count + 1) / 2 entries and the rest.
void splitTargetList(uint32_t const* drives, uint32_t const* partitions, uint32_t count, bool volumes,
                     Ref<String>* first, Ref<String>* second)
{
    SortedTargets sorted(drives, partitions, count);
    if (!sorted.drives())
        return;
    uint32_t const half = (count + 1) / 2;
    *first = targetList(sorted.drives(), sorted.partitions(), half, volumes);
    *second = targetList(sorted.drives() + half, sorted.partitions() + half, count - half, volumes);
}

// "30: first 31 last (MB MB)"
Ref<String> rangeLine(uint32_t first, uint32_t last)
{
    return TextBuilder()
        .add(text(TextNo::rangeCaption))
        .add(": ")
        .add(StrConv::str(first))
        .add(' ')
        .add(text(TextNo::rangeTo))
        .add(' ')
        .add(StrConv::str(last))
        .add(" (")
        .add(mibOfSectors(last - first + 1))
        .add(" MB)")
        .text();
}

// Why the copy did not grow the last partition (GrowthDeclined).
uint32_t growthDeclinedText(uint32_t why)
{
    switch (why) {
    case GrowthDeclined::notMbr:
        return TextNo::notGrownNotMbr;
    case GrowthDeclined::noDataPartition:
        return TextNo::notGrownNoDataPartition;
    case GrowthDeclined::lastNotAtEnd:
        return TextNo::notGrownLastNotAtEnd;
    case GrowthDeclined::entryOverVolume:
        return TextNo::notGrownEntryOverVolume;
    case GrowthDeclined::fileSystemPastEntry:
        return TextNo::notGrownFileSystemPastEntry;
    case GrowthDeclined::fileSystemNotGrown:
        return TextNo::notGrownFileSystem;
    case GrowthDeclined::fileSystemDamaged:
        return TextNo::notGrownDamagedRecord;
    default:
        return TextNo::notGrownTableProblems;
    }
}

uint32_t distinctDrives(uint32_t const* drives, uint32_t count)
{
    return drives ? distinctCount(drives, count) : 1;
}

// The smallest block count among the targets (a partition index of -1 counts as its drive).
uint64_t smallestTarget(CopySetup const& setup)
{
    uint64_t smallest = 0;
    for (uint32_t i = 0; i < setup.targetCount; ++i) {
        Ref<Disk> const drive = DriveList::disk(setup.targetDrives[i]);
        uint32_t const partition = setup.targetKind == SideKind::partition && setup.targetPartitions
            ? setup.targetPartitions[i]
            : wholeDrive;
        uint64_t const blocks = blocksOf(deviceOf(drive, setup.targetKind, partition));
        if (i == 0 || blocks < smallest)
            smallest = blocks;
    }
    return smallest;
}

void addSourceLines(BoxBuilder& box, CopySetup const& setup)
{
    Ref<Disk> const drive = DriveList::disk(setup.sourceDrive);
    if (setup.sourceKind == SideKind::drive || setup.sourcePartition != wholeDrive) {
        box.plain(labelled(TextNo::drive, numberedWithSize(drive, setup.sourceDrive)));
        if (setup.sourceKind == SideKind::partition || setup.sourceKind == SideKind::image) {
            Ref<Partition> const partition = drive ? drive->partition(setup.sourcePartition) : Ref<Partition>();
            box.plain(labelled(TextNo::partition, numberedWithSize2(partition, setup.sourcePartition)));
        }
    } else {
        if (Ref<String> const host = volumeDriveText(drive, true))
            box.plain(labelled(TextNo::drive, host));
        box.plain(labelled(TextNo::partition, volumeText(drive)));
    }
    if (setup.sourceKind == SideKind::image)
        box.plain(TextBuilder().add("Image: ").add(setup.sourceImageName).text());
    if (setup.sourceRange)
        box.plain(rangeLine(setup.sourceFirst, setup.sourceLast));
}

void addTargetLines(BoxBuilder& box, CopySetup const& setup)
{
    uint32_t const count = setup.targetCount;
    bool const several = count > 1 && setup.targetDrives;
    bool const severalDrives = several && distinctDrives(setup.targetDrives, count) > 1;
    Ref<Disk> const drive = DriveList::disk(setup.targetDrive);
    if (setup.targetKind == SideKind::partition && setup.targetPartition != wholeDrive && severalDrives
        && setup.targetPartitions) {
        if (count > longestTargetList) {
            Ref<String> first;
            Ref<String> second;
            splitTargetList(setup.targetDrives, setup.targetPartitions, count, false, &first, &second);
            box.plain(labelled(TextNo::partitions, first));
            Ref<String> const label = TextBuilder().add(text(TextNo::partitions)).add(": ").text();
            Ref<Font> const font = appFont(AppFont::normal);
            uint32_t const indent = font && label ? font->width(label) : 0;
            box.plain(TextBuilder().add(pixelPad(String::create(), font, indent, false)).add(second).text());
        } else {
            box.plain(
                labelled(TextNo::partitions, partitionNumbers(setup.targetDrives, setup.targetPartitions, count)));
        }
    } else if (setup.targetKind == SideKind::drive || setup.targetPartition != wholeDrive) {
        if (severalDrives)
            box.plain(labelled(TextNo::drives, driveNumbers(setup.targetDrives, count)));
        else
            box.plain(labelled(TextNo::drive, numberedWithSize(drive, setup.targetDrive)));
        if (setup.targetKind == SideKind::partition || setup.targetKind == SideKind::image) {
            if (several && setup.targetPartitions) {
                box.plain(labelled(TextNo::partitions, driveNumbers(setup.targetPartitions, count)));
            } else {
                Ref<Partition> const partition = drive ? drive->partition(setup.targetPartition) : Ref<Partition>();
                box.plain(labelled(TextNo::partition, numberedWithSize2(partition, setup.targetPartition)));
            }
        }
    } else {
        if (!severalDrives) {
            if (Ref<String> const host = volumeDriveText(drive, false))
                box.plain(labelled(TextNo::drive, host));
        }
        if (several)
            box.plain(labelled(TextNo::partitions,
                               TextBuilder().add("Volume ").add(volumeLetters(setup.targetDrives, count)).text()));
        else
            box.plain(labelled(TextNo::partition, volumeText(drive)));
    }
    if (setup.targetKind == SideKind::image)
        box.plain(TextBuilder().add("Image: ").add(setup.targetImageName).text());
    if (setup.targetRange)
        box.plain(rangeLine(setup.targetFirst, setup.targetLast));
}

}

void MessageBoxes::copySummary(Ref<Frame> parent, Ref<CopyControl> controller, Ref<CopySetup> setup)
{
    setMessageController(controller);
    BoxBuilder box(Message::copySummary, parent, TextNo::summaryTitle, BoxLook::questionFlags, BoxLook::xmIcon);
    if (!setup) {
        box.show(TextNo::summaryBack, TextNo::summaryStart);
        return;
    }
    CopySetup const& s = *setup;
    uint64_t sourceSize = blocksOf(deviceOf(DriveList::disk(s.sourceDrive), s.sourceKind, s.sourcePartition));
    if (s.sourceKind == SideKind::image && s.sourceImage)
        sourceSize = s.sourceImage->getSourceSize();
    if (s.sourceRange)
        sourceSize = uint64_t(s.sourceLast) - s.sourceFirst + 1;
    uint64_t targetSize = s.targetCount > 1 && s.targetDrives
        ? smallestTarget(s)
        : blocksOf(deviceOf(DriveList::disk(s.targetDrive), s.targetKind, s.targetPartition));
    if (s.targetRange)
        targetSize = uint64_t(s.targetLast) - s.targetFirst + 1;

    box.bold(TextNo::sourceCaption);
    addSourceLines(box, s);
    box.empty().bold(TextNo::targetCaption);
    addTargetLines(box, s);
    box.empty();
    bool const several = s.targetCount > 1;
    if (s.targetKind != SideKind::image && targetSize < sourceSize && refusedForRoom(s, targetSize)) {
        // The copy will stop before its first write: nothing is overwritten or cut.
        box.bold(several ? TextNo::summaryTargetsSmaller : TextNo::summaryTargetSmaller)
            .plain(s.sourceKind == SideKind::image ? TextNo::copyFailedTooLarge : TextNo::copyFailedSourceTooLarge)
            .plain(TextNo::summaryNothingCopied);
    } else if (s.targetKind != SideKind::image) {
        box.bold(several ? TextNo::summaryTargetsWarning : TextNo::summaryTargetWarning);
        // What a smaller target loses stands before the question it is part of.
        if (targetSize < sourceSize) {
            box.plain(several ? TextNo::summaryTargetsSmaller : TextNo::summaryTargetSmaller);
            box.plain(TextBuilder()
                          .add(text(TextNo::summaryMissingPrefix))
                          .add(mibOfSectors(uint32_t(sourceSize - targetSize)))
                          .add(text(TextNo::summaryMissingSuffix))
                          .text());
            Ref<String> const cut = s.sourceKind == SideKind::drive
                ? partitionsPastEnd(DriveList::disk(s.sourceDrive), targetSize)
                : Ref<String>();
            if (cut)
                box.plain(TextBuilder().add(text(TextNo::summaryPartitionsCut)).add(cut).text());
        }
        box.bold(TextNo::summaryStartQuestion);
    }
    box.show(TextNo::summaryBack, TextNo::summaryStart);
}

namespace {

constexpr uint32_t reportRows = 11;
constexpr uint32_t firstNumberRow = 6;
constexpr uint32_t verifyErrorRow = 9;
// Room between the widest value and the numbers' right edge.
constexpr uint32_t numberGap = 16;

struct ReportRow {
    Ref<String> label;
    Ref<String> value; // empty Ref: the row is left out
};

// Text of a catalogue label, or the given literal, followed by ":".
Ref<String> rowLabel(uint32_t number)
{
    return TextBuilder().add(text(number)).add(':').text();
}
Ref<String> rowLabel(char const* literal)
{
    return TextBuilder().add(literal).add(':').text();
}

// The outcome of a copy to one target that went well, by what was copied.
uint32_t doneLine(CopyReport const& r)
{
    if (r.targetKind == SideKind::image)
        return TextNo::reportImageDone;
    if (r.sourceKind == SideKind::image)
        return TextNo::reportImageRestored;
    return r.sourceKind == SideKind::partition ? TextNo::reportPartitionDone : TextNo::reportDone;
}

// "The verification found <count><suffix>".
Ref<String> verifyFinding(uint32_t count, uint32_t suffix)
{
    return TextBuilder().add(text(TextNo::reportVerifyFoundPrefix)).add(groupedNumber(count)).add(text(suffix)).text();
}

void fillTargetRows(CopyReport const& report, ReportRow* rows)
{
    uint32_t const count = report.targetCount;
    uint32_t const* const drives = report.targetIndexes;
    uint32_t const* const partitions = report.targetPartitions;
    bool const several = report.multiTarget && count > 1 && drives;
    bool const hosted = isHosted();
    if (!drives || count == 0)
        return;
    Ref<Disk> const drive = DriveList::disk(drives[0]);
    uint32_t const partitionIndex = partitions ? partitions[0] : wholeDrive;
    if (!several) {
        rows[3].value = numberedWithSize(drive, drives[0]);
        bool const partitionKind = report.targetKind == SideKind::partition
            || (hosted && report.targetKind == SideKind::image);
        if (hosted && (report.targetKind == SideKind::partition || report.targetKind == SideKind::image)
            && partitionIndex == wholeDrive) {
            rows[4].value = volumeText(drive);
            rows[3].value = volumeDriveText(drive, false);
        } else if (partitionKind && drive) {
            rows[4].value = numberedWithSize2(drive->partition(partitionIndex), partitionIndex);
        }
        return;
    }
    if (report.targetKind == SideKind::drive) {
        rows[3].value = driveNumbers(drives, count);
        return;
    }
    if (distinctDrives(drives, count) == 1) {
        rows[3].value = numberedWithSize(drive, drives[0]);
        if (partitions)
            rows[4].value = driveNumbers(partitions, count);
        return;
    }
    bool const volumes = hosted && partitionIndex == wholeDrive;
    rows[3].label = rowLabel(TextNo::partitions);
    rows[4].label = String::create();
    if (count > longestTargetList) {
        splitTargetList(drives, partitions, count, volumes, &rows[3].value, &rows[4].value);
    } else {
        rows[3].value = targetList(drives, partitions, count, volumes);
        rows[4].value = String::create();
    }
}

// The first line: how the copy ended (a copy or restore that wrote nothing left
// the targets as they were: there is no copy to call incomplete).
void addOutcome(BoxBuilder& box, CopyReport const& r)
{
    bool const image = r.targetKind == SideKind::image;
    bool const several = r.multiTarget;
    bool const verifyFound = r.verifyErrors > 0 || r.verifyReadErrors > 0;
    if (r.untouched()) {
        box.bold(r.sourceKind == SideKind::image ? TextNo::reportNotRestored : TextNo::reportNotCopied);
    } else if (!r.copyDone || r.endCode != 0) {
        box.bold(image ? TextNo::reportImageNotDone : TextNo::reportNotDone);
        // A restore: part of it was written.
        if (r.sourceKind == SideKind::image && !image)
            box.bold(TextNo::reportPartlyRestored);
    } else if (r.cutShort) {
        box.bold(TextNo::reportCutShort);
    } else if (r.readErrors > 0 || r.writeErrors > 0 || verifyFound || r.sourceInconsistent) {
        box.bold(several ? (image ? TextNo::reportImageErrorsMany : TextNo::reportErrorsMany)
                         : (image ? TextNo::reportImageErrors : TextNo::reportErrors));
    } else if (several) {
        box.bold(TextBuilder()
                     .add(text(image ? TextNo::reportImageDoneManyPrefix : TextNo::reportDoneManyPrefix))
                     .add(StrConv::str(r.targetCount))
                     .add(text(image ? TextNo::reportImageDoneManySuffix : TextNo::reportDoneManySuffix))
                     .text());
    } else {
        box.bold(doneLine(r));
    }
}

// What cut the copy short, why nothing grew, and what the image holds or lacks.
void addFindings(BoxBuilder& box, CopyReport const& r)
{
    if (r.cutShort) {
        if (r.cutPartitions)
            box.plain(TextBuilder().add(text(TextNo::reportCutPartitions)).add(r.cutPartitions).text());
        box.plain(TextBuilder().add(groupedNumber(r.blocksNotCopied)).add(text(TextNo::reportBlocksNotCopied)).text());
    }
    if (r.growthDeclined != GrowthDeclined::none)
        box.plain(
            TextBuilder().add(text(TextNo::reportNotGrown)).add(text(growthDeclinedText(r.growthDeclined))).text());
    if (r.unreadableBlocks)
        box.plain(TextBuilder().add(text(TextNo::reportUnreadableBlocks)).add(r.unreadableBlocks).text());
    if (r.imageUnchecked)
        box.plain(TextNo::reportImageUnchecked);
}

// Verified only when the pass ran to its end and found no difference; what else
// it found is said with its count. A pass that ran to its end over the image of
// an inconsistent source says why it is no verified copy.
void addVerification(BoxBuilder& box, CopyReport const& r)
{
    bool const image = r.targetKind == SideKind::image;
    bool const several = r.multiTarget;
    if (r.sourceInconsistent)
        box.bold(TextNo::copyFailedPastSource);
    if (r.verifiedEqual()) {
        box.bold(several ? (image ? TextNo::reportImageVerifiedMany : TextNo::reportVerifiedMany)
                         : (image ? TextNo::reportImageVerified : TextNo::reportVerified));
    } else if (r.verified) {
        if (r.verifyErrors > 0)
            box.bold(verifyFinding(r.verifyErrors, TextNo::reportVerifyDifferSuffix));
        if (r.verifyReadErrors > 0)
            box.bold(verifyFinding(r.verifyReadErrors, TextNo::reportVerifyUnreadSuffix));
    } else if (r.verifyRequested && r.copyDone) {
        if (!r.sourceInconsistent)
            box.bold(several ? (image ? TextNo::reportImageVerifyIncompleteMany : TextNo::reportVerifyIncompleteMany)
                             : (image ? TextNo::reportImageVerifyIncomplete : TextNo::reportVerifyIncomplete));
    } else {
        box.bold(several ? (image ? TextNo::reportImageNotVerifiedMany : TextNo::reportNotVerifiedMany)
                         : (image ? TextNo::reportImageNotVerified : TextNo::reportNotVerified));
    }
}

// The targets wiped, or what became of the partition tables and file systems.
void addTables(BoxBuilder& box, CopyReport const& r)
{
    bool const several = r.multiTarget;
    uint32_t const wiped = r.wipedTargets ? r.wipedTargets->count() : 0;
    if (r.targetKind == SideKind::image || r.untouched())
        return;
    if (wiped > 0) {
        // What was wiped holds no table to speak of; the others stay as copied.
        box.bold(wiped > 1 ? TextNo::reportTargetsWiped : TextNo::reportTargetWiped);
        for (uint32_t i = 0; i < wiped; ++i)
            box.plain(r.wipedTargets->get(i));
        if (wiped < r.targetCount)
            box.bold(TextNo::reportOtherTablesKept);
        return;
    }
    // The helper's result flags tell whether what was asked of it was done.
    if (r.adjustmentSkipped)
        box.bold(several ? TextNo::reportTablesKept : TextNo::reportTableKept);
    else if (r.adjustmentFailed())
        box.bold(several ? TextNo::reportTablesFailed : TextNo::reportTableFailed);
    else if (r.adjustmentDialog)
        box.bold(several ? TextNo::reportTablesCustom : TextNo::reportTableCustom);
    else
        box.bold(several ? TextNo::reportTablesAdjusted : TextNo::reportTableAdjusted);
    if (!r.adjustmentSkipped && r.grownSizeKept)
        box.plain(TextNo::reportGrownSizeKept);
    if (r.grownIntoFat32)
        box.plain(TextNo::reportGrownIntoFat32);
    if (r.entriesCut != 0 || r.entriesRemoved != 0)
        box.plain(TextBuilder()
                      .add(text(TextNo::reportEntriesFittedPrefix))
                      .add(groupedNumber(r.entriesCut))
                      .add(text(TextNo::reportEntriesFittedMiddle))
                      .add(groupedNumber(r.entriesRemoved))
                      .add(text(TextNo::reportEntriesFittedSuffix))
                      .text());
    if (r.fileSystemsCut != 0)
        box.plain(TextBuilder().add(groupedNumber(r.fileSystemsCut)).add(text(TextNo::reportFileSystemsCut)).text());
}

// The labels and values of the report's table, rows without a value left empty.
void fillRows(CopyReport const& r, ReportRow* rows)
{
    bool const several = r.multiTarget;
    rows[0] = { rowLabel(TextNo::drive), r.sourceDriveText };
    rows[1] = { rowLabel(TextNo::partition), r.sourcePartitionText };
    rows[2] = r.sourceKind == SideKind::image ? ReportRow { rowLabel("Image"), r.sourceImageName }
                                              : ReportRow { rowLabel(TextNo::rangeCaption), r.sourceRangeText };
    rows[3] = { rowLabel(several ? TextNo::drives : TextNo::drive), Ref<String>() };
    rows[4] = { rowLabel(several ? TextNo::partitions : TextNo::partition), Ref<String>() };
    rows[5] = r.targetKind == SideKind::image ? ReportRow { rowLabel("Image"), r.targetImageName }
                                              : ReportRow { rowLabel(TextNo::rangeCaption), r.targetRangeText };
    rows[6] = { rowLabel(TextNo::blocksCaption), groupedNumber(r.blocks) };
    rows[7] = { rowLabel(TextNo::readErrorsCaption), groupedNumber(r.readErrors) };
    rows[8] = { rowLabel(TextNo::writeErrorsCaption), groupedNumber(r.writeErrors) };
    rows[9] = { rowLabel(TextNo::verifyErrorsCaption), groupedNumber(r.verifyErrors) };
    rows[10] = { rowLabel(TextNo::elapsedCaption), durationText(r.elapsedSeconds) };
    fillTargetRows(r, rows);
}

// The table under its captions: labels padded to the widest, numbers right-aligned
// beyond the widest value.
void addRows(BoxBuilder& box, CopyReport const& r, ReportRow const* rows)
{
    Ref<Font> const font = appFont(AppFont::normal);
    uint32_t widestLabel = 0;
    uint32_t widestValue = 0;
    for (uint32_t i = 0; i < reportRows; ++i) {
        if (font && rows[i].label && font->width(rows[i].label) > widestLabel)
            widestLabel = font->width(rows[i].label);
        if (font && rows[i].value && font->width(rows[i].value) > widestValue)
            widestValue = font->width(rows[i].value);
    }
    bool const showVerifyErrors = r.verified || (r.copyDone && r.verifyRequested);
    for (uint32_t i = 0; i < reportRows; ++i) {
        if (i == 0)
            box.bold(TextNo::sourceCaption);
        if (i == 3)
            box.empty().bold(TextNo::targetCaption);
        if (i == firstNumberRow)
            box.empty();
        if ((i == verifyErrorRow && !showVerifyErrors) || !rows[i].value)
            continue;
        Ref<String> const value = i >= firstNumberRow ? pixelPad(rows[i].value, font, widestValue + numberGap, true)
                                                      : rows[i].value;
        box.plain(TextBuilder().add(pixelPad(rows[i].label, font, widestLabel, false)).add(value).text());
    }
}

// Drives that still share the source's disk signature must not start side by
// side; a wiped one shares nothing.
void addDrivesNote(BoxBuilder& box, CopyReport const& r)
{
    uint32_t const wiped = r.wipedTargets ? r.wipedTargets->count() : 0;
    if (r.sourceKind == SideKind::drive && r.targetKind == SideKind::drive && !r.signaturesRenewed
        && wiped < r.targetCount && !r.untouched())
        box.empty().bold(r.targetCount > 1 ? TextNo::reportDrivesNote : TextNo::reportDriveNote);
}

}

void MessageBoxes::copyReport(Ref<Frame> parent, Ref<CopyControl> controller, Ref<CopyReport> report)
{
    setReportController(controller);
    BoxBuilder box(Message::copyReport, parent, TextNo::reportTitle, BoxLook::modal, BoxLook::noIcon);
    if (!report) {
        box.show(TextNo::reportNewCopy, TextNo::reportQuit);
        return;
    }
    CopyReport const& r = *report;
    addOutcome(box, r);
    addFindings(box, r);
    addVerification(box, r);
    addTables(box, r);
    box.empty();
    ReportRow rows[reportRows];
    fillRows(r, rows);
    addRows(box, r, rows);
    addDrivesNote(box, r);
    box.show(TextNo::reportNewCopy, TextNo::reportQuit);
}
