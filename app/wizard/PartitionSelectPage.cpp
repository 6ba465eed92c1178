#include "app/wizard/PartitionSelectPage.h"

#include "app/dialogs/FontWidgets.h"
#include "app/model/AppResources.h"
#include "app/model/HostVolumeRows.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "app/wizard/DriveDetails.h"
#include "app/wizard/RowPair.h"
#include "app/wizard/SpeedTestButton.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "gui/base/Comp.h"
#include "gui/base/EventNode.h"
#include "gui/base/FocusEv.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/CellStyle.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ScrollView.h"
#include "gui/widgets/View.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/Heap.h"
#include "runtime/WeakRef.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

// A wrapped check box fires the event of the button inside it: compare components.
bool from(Ref<CheckButtonEv> const& event, Ref<TextCheckButton> const& box)
{
    Ref<CheckButtonInt> button = event->button();
    return button && box && button->comp() == box->comp();
}

Ref<String> text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

class PartitionPage : public PartitionSelectPage, public EventHdlr {
public:
    PartitionPage(Ref<SelectionListener> owner, bool isTarget);
    ~PartitionPage() override;

    Ref<Comp> comp() override { return (m_hostColumn ? m_hostColumn : m_mainRow)->comp(); }
    void selectPartition(int32_t drive, int32_t partition) override { m_list->select(rowOf(drive, partition)); }
    int32_t selectedPartition() override { return partitionAt(m_list->selected()).partition; }
    Ref<TList<int32_t>> selectedPartitions() override { return selectedColumn(false); }
    int32_t selectedDrive() override { return partitionAt(m_list->selected()).drive; }
    Ref<TList<int32_t>> selectedDrives() override { return selectedColumn(true); }
    void setForbidden(int32_t drive, int32_t partition) override;
    bool hasSelectableRow() override;
    bool hostView() override { return m_partitionsCheck ? m_partitionsCheck->selected() : m_hostView; }
    void setHostView(bool on) override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    void refill();
    void markRows();

private:
    void build();
    void clear();
    void showDetails(Ref<Disk> drive);
    // The drive of the selected row; empty rows for none or a heading.
    void showSelectedDetails();
    void addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition);
    RowPair partitionAt(int32_t row);
    int32_t rowOf(int32_t drive, int32_t partition);
    Ref<TList<int32_t>> selectedColumn(bool drives);
    void markVolumeRows();

    bool m_isTarget;
    WeakRef<SelectionListener> m_owner;
    Ref<TextList> m_list;
    Ref<Container> m_hostColumn;
    Ref<Container> m_mainRow;
    Ref<DriveInfoTable> m_infoTable;
    Ref<View> m_view;
    Ref<ScrollView> m_scrollView;
    Ref<TextCheckButton> m_manymoveCheck;
    Ref<TextCheckButton> m_partitionsCheck;
    Ref<ImageButton> m_speedTestButton;
    bool m_hostView = false;
    int32_t m_forbiddenDrive = -1;
    int32_t m_forbiddenPartition = -1;
    // The drive-list index and partition index of each row; (-1, -1) for a
    // heading. Space outside partitions has no row, so rows and partitions do
    // not count alike.
    Ref<TList<int32_t>> m_rowDrives = TList<int32_t>::create();
    Ref<TList<int32_t>> m_rowPartitions = TList<int32_t>::create();
};

PartitionPage::PartitionPage(Ref<SelectionListener> owner, bool isTarget)
    : m_isTarget(isTarget)
    , m_owner(owner)
{
    lockRef();
    build();
    if (m_list) {
        m_list->onChange()->ins(Ref<EventHdlr>(this));
        refill();
    }
    unlockRef();
}

// The channels hold the page weakly: nothing to take back.
PartitionPage::~PartitionPage() = default;

void PartitionPage::build()
{
    Ref<EventHdlr> self(this);
    m_mainRow = Container::create();
    m_list = TextList::create();
    if (!m_mainRow || !m_list)
        return;
    if (isHosted()) {
        m_hostColumn = Container::create();
        m_partitionsCheck = fontCheckBox(text(TextNo::showPartitions), AppFont::normal);
        if (m_hostColumn && m_partitionsCheck) {
            m_hostColumn->comp()->setTransparent(true);
            m_hostColumn->comp()->setLayout(VLayout::create());
            m_hostColumn->comp()->ins(m_partitionsCheck);
            m_hostColumn->comp()->ins(m_mainRow);
            m_partitionsCheck->onChange()->ins(self);
        }
    }
    Ref<Comp> row = m_mainRow->comp();
    row->setTransparent(true);
    row->setLayout(HLayout::create());
    LayoutItem* item = layoutOf(row);
    item->setExpand(true, true);
    item->setAlignment(Align::left, Align::middle);
    item->setInsets(0, 10, 0, 10);
    if (isHosted())
        item->setSpacing(10, 10);

    m_list->setBackground(0xFFFFFFFF);
    if (Ref<Font> font = appFont(AppFont::normal))
        m_list->setFont(font);
    m_view = View::create(m_list, 0);
    m_scrollView = m_view ? ScrollView::create(m_view, true, false) : Ref<ScrollView>();
    Ref<Container> left = Container::create();
    if (m_scrollView && left) {
        if (Ref<CellStyle> style = m_list->styles()->at(2))
            m_scrollView->background(style->background);
        left->comp()->setLayout(VLayout::create());
        left->comp()->ins(m_scrollView);
        layoutOf(left->comp())->setExpand(true, true);
        layoutOf(left->comp())->setFill(true, true);
        layoutOf(m_scrollView->comp())->setExpand(true, true);
        layoutOf(m_scrollView->comp())->setFill(true, true);
        m_scrollView->comp()->setSizeLimits(300, 200, 0xFFFFFFFF, 0xFFFFFFFF);
        row->ins(left);
        m_list->comp()->onFocus()->ins(self);
        left->comp()->onMousePress()->ins(self);
    }

    Ref<Container> right = Container::create();
    if (!right)
        return;
    right->comp()->setTransparent(true);
    right->comp()->setLayout(VLayout::create());
    if (m_isTarget) {
        m_manymoveCheck = fontCheckBox(String::create("Manymove"), AppFont::normal);
        if (m_manymoveCheck) {
            right->comp()->ins(m_manymoveCheck);
            m_manymoveCheck->onChange()->ins(self);
        }
    }
    m_infoTable = DriveDetails::makeTable();
    if (m_infoTable) {
        right->comp()->ins(m_infoTable);
    }
    Ref<Container> speedRow = Container::create();
    if (speedRow) {
        speedRow->comp()->setTransparent(true);
        speedRow->comp()->setLayout(HLayout::create());
        layoutOf(speedRow->comp())->setAlignment(Align::middle, Align::justified);
        m_speedTestButton = speedTestButton(self);
        if (m_speedTestButton)
            speedRow->comp()->ins(m_speedTestButton);
        speedRow->comp()->ins(fontLabel(text(TextNo::speedTest), AppFont::normal, 0));
        right->comp()->ins(speedRow);
    }
    row->ins(right);
}

void PartitionPage::clear()
{
    while (m_list->count())
        m_list->del(0);
}

void PartitionPage::addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition)
{
    uint32_t const at = m_list->count();
    m_list->ins(at, row);
    m_list->setEnabled(at, enabled);
    m_rowDrives->ins(m_rowDrives->count(), drive);
    m_rowPartitions->ins(m_rowPartitions->count(), partition);
}

void PartitionPage::refill()
{
    clear();
    uint32_t const n = DriveList::count();
    uint32_t const largestDisk = DriveList::largestDiskMiB();
    uint32_t const largestPartition = DriveList::largestPartitionMiB();
    while (m_rowDrives->count())
        m_rowDrives->del(m_rowDrives->count() - 1);
    while (m_rowPartitions->count())
        m_rowPartitions->del(m_rowPartitions->count() - 1);
    Ref<Disk> firstWithPartition;
    bool const host = isHosted();
    bool const volumes = host && !hostView();
    uint32_t const disks = host ? DriveList::hostDiskCount() : n;
    for (uint32_t i = 0; i < disks; ++i) {
        Ref<Disk> drive = host ? DriveList::hostDisk(i) : DriveList::disk(i);
        if (!drive)
            continue;
        if (volumes) {
            addRow(driveLine(drive, i, n, largestDisk), false, -1, -1);
            for (uint32_t v = 0; v < DriveList::hostVolumeCount(); ++v) {
                Ref<Disk> volume = DriveList::hostVolume(v);
                if (volume && volume->sameDevice(drive))
                    addRow(hostVolumeRow(volume), true, int32_t(DriveList::indexOf(volume)), -1);
            }
            continue;
        }
        addRow(TextBuilder().add(text(TextNo::drive)).add(" ").add(driveLine(drive, i, n, largestDisk)).text(), false,
               -1, -1);
        int32_t const index = int32_t(DriveList::indexOf(drive));
        uint32_t const p = drive->partitionCount();
        for (uint32_t j = 0; j < p; ++j) {
            Ref<Partition> partition = drive->partition(j);
            // Free space and a drive without a table hold nothing to copy and
            // nowhere to copy to.
            if (!partition || partition->isSynthetic())
                continue;
            Ref<String> line
                = TextBuilder().add("                ").add(partitionRow(partition, j, p, largestPartition)).text();
            addRow(line, true, index, int32_t(j));
            if (!firstWithPartition)
                firstWithPartition = drive;
        }
    }
    if (n == 0)
        addRow(text(TextNo::noDrives), false, -1, -1);
    else if (firstWithPartition)
        // A target page shows no drive until a row is chosen: its first drive is
        // often the source's.
        showDetails(m_isTarget ? Ref<Disk>() : firstWithPartition);
    markRows();
    m_list->select(-1);
}

RowPair PartitionPage::partitionAt(int32_t row)
{
    if (row < 0 || uint32_t(row) >= m_rowDrives->count())
        return noRowPair;
    return RowPair { m_rowDrives->get(uint32_t(row)), m_rowPartitions->get(uint32_t(row)) };
}

int32_t PartitionPage::rowOf(int32_t drive, int32_t partition)
{
    if (drive < 0)
        return -1;
    for (uint32_t r = 0; r < m_rowDrives->count(); ++r)
        if (m_rowDrives->get(r) == drive && m_rowPartitions->get(r) == partition)
            return int32_t(r);
    return -1;
}

Ref<TList<int32_t>> PartitionPage::selectedColumn(bool drives)
{
    Ref<TList<int32_t>> values = TList<int32_t>::create();
    uint32_t n = 0;
    uint32_t* picked = m_list->selection(&n);
    // The list answers in the order of picking; the page answers in row order.
    Ref<TList<uint32_t>> rows = sortedCopy(picked, n);
    Heap::free(picked);
    for (uint32_t i = 0; values && rows && i < rows->count(); ++i) {
        RowPair const pair = partitionAt(int32_t(rows->get(i)));
        values->ins(values->count(), drives ? pair.drive : pair.partition);
    }
    return values;
}

void PartitionPage::setForbidden(int32_t drive, int32_t partition)
{
    if (drive == m_forbiddenDrive && partition == m_forbiddenPartition)
        return;
    m_forbiddenDrive = drive;
    m_forbiddenPartition = partition;
    markRows();
    // The details follow the choice, which the forbidden pair may have dropped.
    if (m_isTarget)
        showSelectedDetails();
}

bool PartitionPage::hasSelectableRow()
{
    if (isHosted())
        return true;
    for (uint32_t r = 0; r < m_list->count(); ++r)
        if (partitionAt(int32_t(r)).drive >= 0 && m_list->isEnabled(r))
            return true;
    return false;
}

void PartitionPage::markVolumeRows()
{
    for (uint32_t r = 0; r < m_list->count(); ++r) {
        RowPair const pair = partitionAt(int32_t(r));
        bool const enabled = hostRowAllowed(pair.drive, pair.partition, m_forbiddenDrive, m_forbiddenPartition)
            && (!m_isTarget || targetWritable(pair.drive, pair.partition));
        m_list->setEnabled(r, enabled);
        if (!enabled)
            m_list->deselect(int32_t(r));
    }
}

void PartitionPage::markRows()
{
    if (isHosted() && !hostView()) {
        markVolumeRows();
        return;
    }
    Ref<Partition> forbidden;
    if (m_forbiddenDrive >= 0 && m_forbiddenPartition >= 0)
        if (Ref<Disk> drive = DriveList::disk(uint32_t(m_forbiddenDrive)))
            forbidden = drive->partition(uint32_t(m_forbiddenPartition));
    for (uint32_t r = 0; r < m_list->count(); ++r) {
        RowPair const pair = partitionAt(int32_t(r));
        if (pair.drive < 0)
            continue;
        bool disabled = pair.drive == m_forbiddenDrive
            && (m_forbiddenPartition == -1 || pair.partition == m_forbiddenPartition);
        if (!disabled && forbidden)
            if (Ref<Disk> drive = DriveList::disk(uint32_t(pair.drive)))
                disabled = forbidden->overlaps(drive->partition(uint32_t(pair.partition)));
        disabled = disabled || (m_isTarget && !targetWritable(pair.drive, pair.partition));
        m_list->setEnabled(r, !disabled);
        if (disabled)
            m_list->deselect(int32_t(r));
    }
}

void PartitionPage::showSelectedDetails()
{
    RowPair const pair = partitionAt(m_list->selected());
    showDetails(pair.drive >= 0 ? DriveList::disk(uint32_t(pair.drive)) : Ref<Disk>());
}

void PartitionPage::showDetails(Ref<Disk> drive)
{
    if (m_infoTable)
        DriveDetails::show(*m_infoTable, drive);
}

void PartitionPage::setHostView(bool on)
{
    // Without the host's check box the state is only kept for the wizard.
    m_hostView = on;
    if (m_partitionsCheck && m_partitionsCheck->selected() != on) {
        m_partitionsCheck->selected(on);
        // Setting the state raises no event of its own: react as after a click.
        refill();
        markRows();
    }
}

void PartitionPage::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<CheckButtonEv> check = CheckButtonEv::cast(event);
    if (check && m_partitionsCheck && from(check, m_partitionsCheck)) {
        refill();
        markRows();
        return;
    }
    if (ButtonEv::cast(event)) {
        // The Manymove choice tested together, else the drive of the selected row alone.
        testSelectedDrives(m_owner.lock(), *this, m_manymoveCheck && m_manymoveCheck->selected());
        return;
    }
    if (Ref<FocusEv> focus = FocusEv::cast(event)) {
        if (m_scrollView)
            if (Ref<CellStyle> style = m_list->styles()->at(focus->id() == FocusEv::gained ? 10 : 2))
                m_scrollView->background(style->background);
        return;
    }
    if (MouseEv::cast(event))
        m_list->comp()->requestFocus();
    if (check && m_manymoveCheck && from(check, m_manymoveCheck)) {
        bool const many = m_manymoveCheck->selected();
        m_list->setMultiSelect(many);
        if (!many)
            m_list->select(-1);
    }
    showSelectedDetails();
    if (Ref<SelectionListener> owner = m_owner.lock())
        owner->selectionChanged();
}

} // namespace

Ref<PartitionSelectPage> PartitionSelectPage::create(Ref<SelectionListener> owner, bool isTarget)
{
    Ref<PartitionPage> page(new PartitionPage(owner, isTarget));
    if (!page || !page->comp())
        return Ref<PartitionSelectPage>();
    return page;
}
