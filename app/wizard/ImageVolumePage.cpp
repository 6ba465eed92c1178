#include "app/wizard/ImageVolumePage.h"

#include "app/dialogs/FontWidgets.h"
#include "app/model/AppResources.h"
#include "app/model/HostVolumeRows.h"
#include "app/model/TextFormat.h"
#include "app/wizard/SpeedTestButton.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "disk/CopyObjects.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "gui/base/EventNode.h"
#include "gui/compound/CellStyle.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Spacer.h"
#include "gui/widgets/View.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/Heap.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

uint8_t typeOf(Ref<Partition> const& partition)
{
    return partition ? partition->entry().type() : 0;
}

// The host's volumes without a block device of their own are grouped by the
// drive type of their host description, in this order; the last group takes
// every other type.
constexpr uint32_t volumeGroups[] = { 3, 4, 5, 2, 0 };

bool inGroup(Ref<Disk> const& volume, uint32_t group)
{
    uint32_t const type = volume->hostDescNumber3();
    if (group != 0)
        return type == group;
    for (uint32_t known : volumeGroups)
        if (known != 0 && type == known)
            return false;
    return true;
}

// The letter index of the host volume of that drive-list index; none when it is
// no host volume.
bool volumeLetter(int32_t drive, uint32_t* letter)
{
    Ref<Disk> volume = drive >= 0 ? DriveList::disk(uint32_t(drive)) : Ref<Disk>();
    if (!volume || !volume->isHostVolume())
        return false;
    *letter = volume->hostDiskNumber();
    return true;
}

} // namespace

ImageVolumePage::ImageVolumePage(Ref<SelectionListener> owner)
    : m_owner(owner)
{
}

void ImageVolumePage::start()
{
    lockRef();
    build();
    if (m_driveList) {
        m_driveList->onChange()->ins(Ref<EventHdlr>(this));
        refill();
    }
    unlockRef();
}

Ref<String> ImageVolumePage::text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

Ref<TextCheckButton> ImageVolumePage::checkBox(uint32_t textNo)
{
    return fontCheckBox(text(textNo), AppFont::normal);
}

bool ImageVolumePage::from(Ref<CheckButtonEv> const& event, Ref<ContainerInt> const& box)
{
    Ref<CheckButtonInt> button = event->button();
    return button && box && button->comp() == box->comp();
}

Ref<TList<Ref<ImageDescriptor>>> ImageVolumePage::imagesOn(int32_t drive, Ref<Partition> const& partition)
{
    uint32_t letter = 0;
    if (isHosted())
        return volumeLetter(drive, &letter) ? ImagingCopyTask::listImagesW32(letter)
                                            : TList<Ref<ImageDescriptor>>::create();
    return ImagingCopyTask::listImages(partition);
}

bool ImageVolumePage::storesImages(int32_t drive, Ref<Partition> const& partition, uint64_t* free)
{
    uint32_t letter = 0;
    if (isHosted())
        return volumeLetter(drive, &letter) && ImagingCopyTask::canStoreImagesW32(letter, free);
    return partition && ImagingCopyTask::canStoreImages(partition, free);
}

Ref<Partition> ImageVolumePage::volumeOf(int32_t drive, int32_t partition)
{
    if (drive < 0 || partition < 0)
        return Ref<Partition>();
    Ref<Disk> disk = DriveList::disk(uint32_t(drive));
    return disk ? disk->partition(uint32_t(partition)) : Ref<Partition>();
}

RowPair ImageVolumePage::rowTarget(int32_t row)
{
    if (row < 0)
        return noRowPair;
    uint32_t sum = 0;
    uint32_t const n = DriveList::count();
    for (uint32_t i = 0; i < n; ++i) {
        Ref<Disk> drive = DriveList::disk(i);
        uint32_t const p = drive ? drive->partitionCount() : 0;
        if (uint32_t(row) <= sum + p)
            return RowPair { int32_t(i), int32_t(uint32_t(row) - sum) - 1 };
        sum += p + 1;
    }
    return noRowPair;
}

int32_t ImageVolumePage::rowOf(int32_t drive, int32_t partition)
{
    if (drive < 0 || uint32_t(drive) >= DriveList::count())
        return -1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < uint32_t(drive); ++i) {
        Ref<Disk> d = DriveList::disk(i);
        sum += (d ? d->partitionCount() : 0) + 1;
    }
    return int32_t(sum) + 1 + partition;
}

Ref<ScrollView> ImageVolumePage::scrolled(Ref<TextList> const& list, bool fitWidth)
{
    list->setBackground(0xFFFFFFFF);
    if (Ref<Font> font = appFont(AppFont::normal))
        list->setFont(font);
    Ref<View> view = View::create(list, fitWidth ? View::fitWidth : View::fit);
    Ref<ScrollView> scroll = view ? ScrollView::create(view, true, false) : Ref<ScrollView>();
    if (!scroll)
        return scroll;
    if (Ref<CellStyle> style = list->styles()->at(2))
        scroll->background(style->background);
    LayoutItem* item = layoutOf(scroll->comp());
    item->setExpand(true, true);
    item->setFill(true, true);
    scroll->comp()->setSizeLimits(260, 150, 0xFFFFFFFF, 0xFFFFFFFF);
    list->comp()->onFocus()->ins(Ref<EventHdlr>(this));
    return scroll;
}

void ImageVolumePage::showFocus(Ref<TextList> const& list, Ref<ScrollView> const& scroll, Ref<FocusEv> const& focus)
{
    if (scroll)
        if (Ref<CellStyle> style = list->styles()->at(focus->id() == FocusEv::gained ? 10 : 2))
            scroll->background(style->background);
}

void ImageVolumePage::build()
{
    m_root = Container::create();
    m_driveList = TextList::create();
    Ref<Container> row = Container::create();
    Ref<Container> driveColumn = Container::create(2, 0, 0);
    Ref<Container> sideColumn = Container::create();
    if (!m_root || !m_driveList || !row || !driveColumn || !sideColumn) {
        m_driveList = Ref<TextList>();
        return;
    }
    m_root->comp()->setLayout(VLayout::create());
    m_root->comp()->setTransparent(true);
    row->comp()->setTransparent(true);
    row->comp()->setLayout(HLayout::create());
    LayoutItem* item = layoutOf(row->comp());
    item->setAlignment(Align::left, Align::top);
    item->setInsets(0, 10, 0, 10);
    item->setSpacing(10, 10);
    item->setExpand(true, true);
    if (fillsWidth()) {
        item->setFill(true, false);
        // The page takes the whole page area; the volumes take what the side
        // leaves, so the side stands still whatever the rows hold.
        LayoutItem* rootItem = layoutOf(m_root->comp());
        rootItem->setExpand(true, true);
        rootItem->setFill(true, true);
        layoutOf(sideColumn->comp())->setFill(false, true);
    }
    m_root->comp()->ins(row);

    driveColumn->comp()->setLayout(VLayout::create());
    layoutOf(driveColumn->comp())->setExpand(true, true);
    layoutOf(driveColumn->comp())->setFill(true, true);
    if (isHosted()) {
        m_volumesCheck = checkBox(TextNo::showOtherVolumes);
        if (m_volumesCheck) {
            m_volumesCheck->onChange()->ins(Ref<EventHdlr>(this));
            driveColumn->comp()->ins(m_volumesCheck);
            driveColumn->comp()->ins(Spacer::create(Dim(1, 1)));
        }
    }
    m_driveScroll = scrolled(m_driveList);
    if (m_driveScroll)
        driveColumn->comp()->ins(m_driveScroll);
    row->comp()->ins(driveColumn);

    sideColumn->comp()->setTransparent(true);
    sideColumn->comp()->setLayout(VLayout::create());
    buildSide(sideColumn->comp());
    row->comp()->ins(sideColumn);

    Ref<Container> bar = Container::create();
    if (!bar)
        return;
    bar->comp()->setTransparent(true);
    bar->comp()->setLayout(HLayout::create());
    // Across the page, the filler taking the room between the bar's start and the
    // speed test at its end.
    LayoutItem* barItem = layoutOf(bar->comp());
    barItem->setAlignment(Align::left, Align::middle);
    barItem->setFill(true, false);
    buildBarStart(bar->comp());
    bar->comp()->ins(Filler::create(Filler::horizontal, Dim(10, 1)));
    bar->comp()->ins(fontLabel(text(TextNo::speedTest), AppFont::normal, 0));
    bar->comp()->ins(Spacer::create(Dim(2, 2)));
    m_speedButton = speedTestButton(Ref<EventHdlr>(this));
    if (m_speedButton)
        bar->comp()->ins(m_speedButton);
    bar->comp()->ins(Spacer::create(Dim(2, 2)));
    m_root->comp()->ins(bar);
}

void ImageVolumePage::buildBarStart(Ref<Comp> const&)
{
}

void ImageVolumePage::addSeveralVolumesBox(Ref<Comp> const& bar)
{
    bar->ins(Spacer::create(Dim(2, 2)));
    m_multiCheck = checkBox(TextNo::severalVolumes);
    if (m_multiCheck) {
        bar->ins(m_multiCheck);
        m_multiCheck->onChange()->ins(Ref<EventHdlr>(this));
    }
}

void ImageVolumePage::addPartitionNote(TextBuilder&, Ref<Partition> const&)
{
}

void ImageVolumePage::addHostVolumeNote(TextBuilder&, Ref<Disk> const&)
{
}

void ImageVolumePage::addLooseVolumeNote(TextBuilder&, Ref<Disk> const&)
{
}

bool ImageVolumePage::rowUsable(int32_t, int32_t)
{
    return true;
}

void ImageVolumePage::showFree()
{
}

void ImageVolumePage::clear()
{
    while (m_driveList->count())
        m_driveList->del(0);
}

void ImageVolumePage::refill()
{
    if (!m_driveList)
        return;
    clear();
    if (isHosted()) {
        refillHost();
        return;
    }
    uint32_t const n = DriveList::count();
    uint32_t const largestDisk = DriveList::largestDiskMiB();
    uint32_t const largestPartition = DriveList::largestPartitionMiB();
    int32_t firstDrive = -1;
    for (uint32_t i = 0; i < n; ++i) {
        Ref<Disk> drive = DriveList::disk(i);
        if (!drive)
            continue;
        uint32_t row = m_driveList->count();
        m_driveList->ins(
            row, TextBuilder().add(text(TextNo::drive)).add(" ").add(driveLine(drive, i, n, largestDisk)).text());
        m_driveList->setEnabled(row, false);
        uint32_t const m = drive->partitionCount();
        for (uint32_t j = 0; j < m; ++j) {
            Ref<Partition> partition = drive->partition(j);
            TextBuilder line;
            line.add("        ").add(partitionRow(partition, j, m, largestPartition));
            addPartitionNote(line, partition);
            m_driveList->ins(m_driveList->count(), line.text());
            if (firstDrive < 0)
                firstDrive = int32_t(i);
        }
    }
    if (n == 0)
        m_driveList->ins(0, text(TextNo::noDrives));
    else if (firstDrive >= 0)
        showVolume(DriveList::disk(uint32_t(firstDrive)), selectedPartition());
    markRows();
    m_driveList->select(-1);
}

void ImageVolumePage::addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition)
{
    uint32_t const at = m_driveList->count();
    m_driveList->ins(at, row);
    m_driveList->setEnabled(at, enabled);
    m_rowDrives->ins(m_rowDrives->count(), drive);
    m_rowPartitions->ins(m_rowPartitions->count(), partition);
}

void ImageVolumePage::refillHost()
{
    while (m_rowDrives->count())
        m_rowDrives->del(m_rowDrives->count() - 1);
    while (m_rowPartitions->count())
        m_rowPartitions->del(m_rowPartitions->count() - 1);
    uint32_t const n = DriveList::count();
    uint32_t const largestDisk = DriveList::largestDiskMiB();
    int32_t firstDrive = -1;
    for (uint32_t i = 0; i < DriveList::hostDiskCount(); ++i) {
        Ref<Disk> disk = DriveList::hostDisk(i);
        if (!disk)
            continue;
        addRow(driveLine(disk, i, n, largestDisk), false, -1, -1);
        for (uint32_t v = 0; v < DriveList::hostVolumeCount(); ++v) {
            Ref<Disk> volume = DriveList::hostVolume(v);
            if (!volume || !volume->sameDevice(disk))
                continue;
            TextBuilder line;
            line.add(hostVolumeRow(volume));
            addHostVolumeNote(line, volume);
            int32_t const drive = int32_t(DriveList::indexOf(volume));
            addRow(line.text(), true, drive, -1);
            if (firstDrive < 0)
                firstDrive = drive;
        }
    }
    if (m_volumesCheck && m_volumesCheck->selected()) {
        for (uint32_t group : volumeGroups) {
            bool headed = false;
            for (uint32_t v = 0; v < DriveList::hostVolumeCount(); ++v) {
                Ref<Disk> volume = DriveList::hostVolume(v);
                if (!volume || volume->blockSize() != 0 || volume->hostExtentCount() != 0 || !inGroup(volume, group))
                    continue;
                if (!headed)
                    addRow(objectKindText(group, true), false, -1, -1);
                headed = true;
                TextBuilder line;
                line.add(hostVolumeHead(volume));
                addLooseVolumeNote(line, volume);
                addRow(line.text(), true, int32_t(DriveList::indexOf(volume)), -1);
            }
        }
    }
    if (n == 0)
        addRow(text(TextNo::noDrives), false, -1, -1);
    else if (firstDrive >= 0)
        showVolume(DriveList::disk(uint32_t(firstDrive)), selectedPartition());
    markRows();
    m_driveList->select(-1);
}

void ImageVolumePage::markRows()
{
    if (isHosted()) {
        for (uint32_t r = 0; r < m_driveList->count(); ++r) {
            RowPair const pair = rowPair(int32_t(r));
            bool const enabled = hostRowAllowed(pair.drive, pair.partition, m_forbiddenDrive, m_forbiddenPartition)
                && rowUsable(pair.drive, pair.partition);
            m_driveList->setEnabled(r, enabled);
            if (!enabled)
                m_driveList->deselect(int32_t(r));
        }
        return;
    }
    Ref<Partition> forbidden = volumeOf(m_forbiddenDrive, m_forbiddenPartition);
    for (uint32_t r = 0; r < m_driveList->count(); ++r) {
        RowPair const pair = rowTarget(int32_t(r));
        if (pair.drive < 0 || pair.partition < 0)
            continue;
        Ref<Partition> partition = volumeOf(pair.drive, pair.partition);
        bool disabled = (pair.drive == m_forbiddenDrive
                         && (m_forbiddenPartition == -1 || pair.partition == m_forbiddenPartition))
            || (forbidden && forbidden->overlaps(partition)) || typeOf(partition) == PartitionType::freeSpace
            || !rowUsable(pair.drive, pair.partition);
        m_driveList->setEnabled(r, !disabled);
        if (disabled)
            m_driveList->deselect(int32_t(r));
    }
}

void ImageVolumePage::setForbidden(int32_t drive, int32_t partition)
{
    if (drive == m_forbiddenDrive && partition == m_forbiddenPartition)
        return;
    m_forbiddenDrive = drive;
    m_forbiddenPartition = partition;
    markRows();
}

RowPair ImageVolumePage::lastSelected()
{
    if (!m_driveList || DriveList::count() == 0)
        return noRowPair;
    uint32_t n = 0;
    uint32_t* rows = m_driveList->selection(&n);
    uint32_t last = 0;
    for (uint32_t i = 0; i < n; ++i)
        last = rows[i] > last ? rows[i] : last;
    Heap::free(rows);
    return n ? rowPair(int32_t(last)) : noRowPair;
}

RowPair ImageVolumePage::rowPair(int32_t row)
{
    if (!isHosted())
        return rowTarget(row);
    if (row < 0 || uint32_t(row) >= m_rowDrives->count())
        return noRowPair;
    return RowPair { m_rowDrives->get(uint32_t(row)), m_rowPartitions->get(uint32_t(row)) };
}

int32_t ImageVolumePage::rowFor(int32_t drive, int32_t partition)
{
    if (!isHosted())
        return rowOf(drive, partition);
    for (uint32_t r = 0; drive >= 0 && r < m_rowDrives->count(); ++r)
        if (m_rowDrives->get(r) == drive && m_rowPartitions->get(r) == partition)
            return int32_t(r);
    return -1;
}

Ref<TList<int32_t>> ImageVolumePage::column(bool drives)
{
    Ref<TList<int32_t>> values = TList<int32_t>::create();
    uint32_t n = 0;
    uint32_t* picked = m_driveList ? m_driveList->selection(&n) : nullptr;
    Ref<TList<uint32_t>> rows = sortedCopy(picked, n);
    Heap::free(picked);
    for (uint32_t i = 0; values && rows && i < rows->count(); ++i) {
        RowPair const pair = rowPair(int32_t(rows->get(i)));
        values->ins(values->count(), drives ? pair.drive : pair.partition);
    }
    return values;
}

void ImageVolumePage::showVolume(Ref<Disk> drive, int32_t partition)
{
    int32_t const selected = selectedDrive();
    bool const host = isHosted();
    if (!drive || (host && !drive->isHostVolume()) || (partition == m_shownPartition && selected == m_shownDrive)) {
        showFree();
        return;
    }
    m_shownPartition = partition;
    m_shownDrive = selected;
    if (partition < 0 && !host) {
        showFree();
        return;
    }
    Ref<Partition> volume = host ? Ref<Partition>() : drive->partition(uint32_t(partition));
    volumeShown(drive, volume, selected);
    showFree();
}

void ImageVolumePage::forgetShown()
{
    m_shownDrive = -1;
    m_shownPartition = -1;
}

void ImageVolumePage::tellOwner()
{
    if (Ref<SelectionListener> owner = m_owner.lock())
        owner->selectionChanged();
}

void ImageVolumePage::event(Ref<EventNode> const& node, Ref<Event> const& event)
{
    Ref<CheckButtonEv> check = CheckButtonEv::cast(event);
    if (check && m_volumesCheck && from(check, m_volumesCheck)) {
        refill();
        markRows();
        return;
    }
    if (Ref<ButtonEv> click = ButtonEv::cast(event)) {
        if (m_speedButton && click->id() == ButtonEv::clicked && click->button() == Ref<ButtonInt>(m_speedButton))
            testSelectedDrives(m_owner.lock(), *this, m_multiCheck && m_multiCheck->selected());
        else
            sideEvent(node, event);
        return;
    }
    if (sideEvent(node, event))
        return;
    if (Ref<FocusEv> focus = FocusEv::cast(event)) {
        showFocus(m_driveList, m_driveScroll, focus);
        return;
    }
    if (check && m_multiCheck && from(check, m_multiCheck)) {
        bool const many = m_multiCheck->selected();
        m_driveList->setMultiSelect(many);
        if (!many)
            m_driveList->select(-1);
    }
    int32_t const drive = selectedDrive();
    showVolume(drive >= 0 ? DriveList::disk(uint32_t(drive)) : Ref<Disk>(), selectedPartition());
    tellOwner();
}
