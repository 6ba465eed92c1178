/*
 * Builds the page that lists drives, on the host with their volumes on request, beside a details
 * box and a speed test button. refill writes the rows and, on the host, records the drive-list
 * index of each one; driveOfRow turns a row back into that index, and the selection methods go
 * through it. markRows decides which rows may be chosen and has to run again whenever the rows or
 * the forbidden drive change. User input arrives in event, which brings list and details up to
 * date before it tells the owner.
 */
#include "app/wizard/DriveSelectPage.h"

#include "app/model/AppResources.h"
#include "app/model/TextFormat.h"
#include "app/wizard/DriveDetails.h"
#include "app/wizard/SpeedTestButton.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FocusEv.h"
#include "gui/base/MouseEv.h"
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
#include "runtime/textio/StdIO.h"

namespace {

// Cell styles of an enabled row, unfocused and focused.
constexpr uint32_t enabledStyle = CellStyleTable::enabledBit;
constexpr uint32_t focusedStyle = CellStyleTable::enabledBit | CellStyleTable::focusBit;

Ref<String> text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

// An empty first part counts as no text, so a chain of joins keeps going when one of its parts is
// absent.
Ref<String> join(Ref<String> a, char const* b)
{
    return a ? a->append(b) : String::create(b);
}

Ref<String> join(Ref<String> a, Ref<String> b)
{
    if (!a)
        return b;
    return b ? a->append(b) : a;
}

// A text counts as missing when it is null, empty or equal to the placeholder the caller names;
// the placeholder differs from one description text to the next.
bool isMissing(Ref<String> const& value, char const* absent)
{
    return !value || value->isEmpty() || value->equals(absent);
}

// List rows and drive indexes are two numberings. They agree on the system's own medium, but on
// the host volume rows come between the disks, so a row number must pass through driveOfRow before
// it is used as an index.
class DrivePage : public DriveSelectPage, public EventHdlr {
public:
    DrivePage(Ref<SelectionListener> owner, bool isTarget)
        : m_owner(owner)
        , m_isTarget(isTarget)
    {
    }

    // Returns false when build could not make a widget the page needs. refill and markRows use the
    // list and the details table without checking them, so they must come after a successful
    // build.
    bool construct()
    {
        if (!build())
            return false;
        m_list->onChange()->ins(Ref<EventHdlr>(this));
        // Rows draw in the font of the focused enabled row in every state.
        if (Ref<CellStyleTable> styles = m_list->styles()) {
            Ref<CellStyle> model = styles->at(3);
            for (uint32_t i = 0; i < 3 && model && model->font; ++i) {
                if (Ref<CellStyle> entry = styles->at(i))
                    entry->font = model->font;
            }
            m_list->setStyles(styles);
        }
        refill();
        markRows();
        return true;
    }

    // On the host the outer column holds the volumes check box above the main row; elsewhere the
    // column is never made and the main row is the whole page.
    Ref<Comp> comp() override { return m_hostColumn ? m_hostColumn->comp() : m_mainRow->comp(); }

    int32_t selectedDrive() override
    {
        // Without drives the list still holds one row with a notice, which must not be taken for a
        // choice.
        if (DriveList::count() == 0)
            return -1;
        int32_t const row = m_list->selected();
        if (row < 0)
            return -1;
        int32_t const drive = driveOfRow(uint32_t(row));
        if (hosted()) {
            if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
                (out << "listIndex = " << row << ", drive = " << drive)->endl();
        }
        return drive;
    }

    void selectDrive(int32_t index) override
    {
        // The row starts as -1 and stays so for a negative index or a drive that has no row, and
        // the selection is then dropped.
        int32_t row = -1;
        for (uint32_t i = 0; i < m_list->count() && index >= 0; ++i) {
            if (driveOfRow(i) == index) {
                row = int32_t(i);
                break;
            }
        }
        m_list->select(row);
    }

    Ref<TList<int32_t>> selectedDrives() override
    {
        Ref<TList<int32_t>> drives = TList<int32_t>::create();
        uint32_t rows = 0;
        // The list hands out an array of row numbers that this method must release with
        // Heap::free, also when the result list could not be made.
        uint32_t* selection = m_list->selection(&rows);
        for (uint32_t i = 0; drives && i < rows; ++i) {
            int32_t const drive = driveOfRow(selection[i]);
            if (drive < 0)
                continue;
            // In ascending order: after every smaller or equal index.
            uint32_t at = drives->count();
            // Insertion from the end: with 1 and 4 in the list and 3 to add, the position goes
            // from 2 to 1 because 4 is larger, stops at 1, and the list becomes 1, 3, 4.
            while (at > 0 && drives->get(at - 1) > drive)
                --at;
            drives->ins(at, drive);
        }
        Heap::free(selection);
        return drives;
    }

    void setForbiddenDrive(int32_t index) override
    {
        // The new index must be stored before markRows runs, because offered compares each row
        // with it.
        m_forbiddenDrive = index;
        markRows();
        // The details follow the choice, which the forbidden drive may have dropped.
        if (m_isTarget)
            showDetails(selectedDisk());
    }

    bool hasSelectableRow() override
    {
        // Every row, not only the first count ones: on the host volume rows
        // push disks further down the list.
        for (uint32_t i = 0; i < m_list->count(); ++i) {
            if (m_list->isEnabled(i))
                return true;
        }
        return false;
    }

    // Without the check box, that is off the host, the answer is always false.
    bool hostView() override { return m_volumesCheck && m_volumesCheck->selected(); }
    void setHostView(bool on) override
    {
        // The check box raises its event, which refills the list.
        if (m_volumesCheck && m_volumesCheck->selected() != on)
            m_volumesCheck->selected(on);
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // The volumes box is handled first and ends here: volumesToggled restores the selection
        // itself, and the general steps at the end of this method are not run for it.
        if (Ref<CheckButtonEv> check = CheckButtonEv::cast(event)) {
            if (isFrom(check, m_volumesCheck)) {
                volumesToggled();
                return;
            }
        }
        // Cast again because the first result is gone outside its block. The speed button is
        // looked for only when the event is no check button event.
        Ref<CheckButtonEv> check = CheckButtonEv::cast(event);
        if (!check) {
            Ref<ButtonEv> click = ButtonEv::cast(event);
            if (click && m_speedTestButton && click->button() == Ref<ButtonInt>(m_speedTestButton)) {
                testSpeed();
                return;
            }
        }
        // The background around the rows belongs to the scroll view, so it is recoloured by hand
        // to match the rows when the list gains or loses the focus. Focus and mouse events go on
        // to the common end below, so they too refresh the details and reach the owner.
        if (Ref<FocusEv> focus = FocusEv::cast(event)) {
            setScrollBackground(focus->id() == FocusEv::gained ? focusedStyle : enabledStyle);
        } else if (MouseEv::cast(event)) {
            m_list->comp()->requestFocus();
        } else if (check && isFrom(check, m_manymoveCheck)) {
            bool const multi = m_manymoveCheck->selected();
            m_list->setMultiSelect(multi);
            // On leaving multiple selection the whole choice is dropped, so that no set of several
            // drives outlives the mode.
            if (!multi)
                m_list->select(-1);
        }
        showDetails(selectedDisk());
        // The page holds its owner weakly; when the owner is gone, the change is told to nobody.
        if (Ref<SelectionListener> owner = m_owner.lock())
            owner->selectionChanged();
    }

private:
    bool hosted() { return isHosted(); }
    Ref<Disk> selectedDisk()
    {
        int32_t const drive = selectedDrive();
        // An empty result stands for no choice, and DriveDetails::show then empties the rows of
        // the box.
        return drive < 0 ? Ref<Disk>() : DriveList::disk(uint32_t(drive));
    }

    // The Manymove choice tested together, else the selected drive alone.
    void testSpeed() { testSelectedDrives(m_owner.lock(), *this, m_manymoveCheck && m_manymoveCheck->selected()); }

    // The event names the box's inner check button, so the two meet by component.
    static bool isFrom(Ref<CheckButtonEv> const& check, Ref<TextCheckButton> const& box)
    {
        Ref<CheckButtonInt> button = check->button();
        return box && button && button->comp() == box->comp();
    }

    int32_t driveOfRow(uint32_t row)
    {
        // On the host the recorded index is used, and -1 marks a row without a drive. Elsewhere
        // the row number is the index, as long as it lies below the drive count: with 2 drives,
        // row 1 gives 1 and row 2 gives -1.
        if (hosted())
            return row < m_rowDrives->count() ? m_rowDrives->get(row) : -1;
        return row < DriveList::count() ? int32_t(row) : -1;
    }

    // Creates the widgets and nests them: list box on the left, on the right the check box,
    // details and speed test. A missing list, container or details table makes it fail; the speed
    // test row is optional and left out when it cannot be made.
    bool build()
    {
        Ref<Font> normal = appFont(AppFont::normal);
        if (hosted()) {
            m_hostColumn = Container::create(0);
            m_volumesCheck = TextCheckButton::create(text(TextNo::showVolumes), false);
            if (!m_hostColumn || !m_volumesCheck)
                return false;
            m_hostColumn->comp()->setLayout(VLayout::create());
            m_hostColumn->comp()->setTransparent(true);
            layoutOf(m_hostColumn)->setExpand(true, true);
            if (normal)
                m_volumesCheck->setFont(normal);
            m_volumesCheck->onChange()->ins(Ref<EventHdlr>(this));
        }
        m_mainRow = Container::create(0);
        m_list = TextList::create(false);
        Ref<Container> right = Container::create(0);
        if (!m_mainRow || !m_list || !right)
            return false;
        Ref<Comp> row = m_mainRow->comp();
        row->setTransparent(true);
        row->setLayout(HLayout::create());
        LayoutItem* rowItem = layoutOf(m_mainRow);
        rowItem->setAlignment(Align::left, Align::middle);
        rowItem->setInsets(0, 10, 0, 10);
        rowItem->setExpand(true, true);
        if (hosted())
            rowItem->setSpacing(10, 10);

        m_list->setBackground(0xFFFFFFFF);
        if (normal)
            m_list->setFont(normal);
        // The list is wrapped in a view and the view in a scroll view. A failed view leaves the
        // scroll view empty, so one test below covers both.
        m_view = View::create(m_list, 0);
        m_scrollView = m_view ? ScrollView::create(m_view, true, false) : Ref<ScrollView>();
        Ref<Container> listBox = Container::create(0);
        if (!m_scrollView || !listBox)
            return false;
        // Can only take effect now, since it reads the list's styles and paints the scroll view,
        // which both have to exist.
        setScrollBackground(enabledStyle);
        listBox->comp()->setLayout(VLayout::create());
        LayoutItem* listItem = layoutOf(listBox);
        listItem->setExpand(true, true);
        listItem->setFill(true, true);
        // The list takes the room the right-hand column leaves.
        listBox->comp()->setSizeLimits(200, 100, 0xFFFFFFFF, 0xFFFFFFFF);
        layoutOf(m_scrollView)->setExpand(true, true);
        layoutOf(m_scrollView)->setFill(true, true);
        listBox->comp()->ins(m_scrollView);
        m_list->comp()->onFocus()->ins(Ref<EventHdlr>(this));
        // The box around the list reports mouse presses as well, so a press on it lets event hand
        // the keyboard focus to the list.
        listBox->comp()->onMousePress()->ins(Ref<EventHdlr>(this));
        row->ins(listBox);

        right->comp()->setLayout(VLayout::create());
        right->comp()->setTransparent(true);
        // Several drives can be chosen only as targets, so a source page has no such box and
        // m_manymoveCheck stays empty there.
        if (m_isTarget) {
            m_manymoveCheck = TextCheckButton::create(String::create("Manymove"), false);
            if (!m_manymoveCheck)
                return false;
            if (normal)
                m_manymoveCheck->setFont(normal);
            m_manymoveCheck->onChange()->ins(Ref<EventHdlr>(this));
            right->comp()->ins(m_manymoveCheck);
        }
        m_infoTable = DriveDetails::makeTable();
        if (!m_infoTable)
            return false;
        right->comp()->ins(m_infoTable);

        Ref<Container> speedRow = Container::create(0);
        if (speedRow) {
            speedRow->comp()->setLayout(HLayout::create());
            speedRow->comp()->setTransparent(true);
            layoutOf(speedRow)->setAlignment(Align::middle, Align::justified);
            m_speedTestButton = speedTestButton(Ref<EventHdlr>(this));
            Ref<Label> caption = Label::create(text(TextNo::speedTest));
            if (m_speedTestButton)
                speedRow->comp()->ins(m_speedTestButton);
            if (caption) {
                if (normal)
                    caption->font(normal);
                speedRow->comp()->ins(caption);
            }
            right->comp()->ins(speedRow);
        }
        row->ins(right);
        if (m_hostColumn) {
            m_hostColumn->comp()->ins(m_volumesCheck);
            m_hostColumn->comp()->ins(m_mainRow);
        }
        return true;
    }

    void setScrollBackground(uint32_t style)
    {
        Ref<CellStyleTable> styles = m_list->styles();
        // A table or style that is absent leaves the background as it was.
        Ref<CellStyle> entry = styles ? styles->at(style) : Ref<CellStyle>();
        if (entry && m_scrollView)
            m_scrollView->background(entry->background);
    }

    void clear()
    {
        while (m_list->count() > 0)
            m_list->del(0);
    }

    void addRow(Ref<String> row) { m_list->ins(m_list->count(), row); }

    // Rebuilds the rows and, on the host, the row map with them. Each row added there needs its
    // entry in m_rowDrives at once, or the rows after it would resolve to the wrong drives. It
    // ends with nothing selected, so a caller who wants to keep the choice must save it first.
    void refill()
    {
        clear();
        uint32_t const n = DriveList::count();
        uint32_t const largest = DriveList::largestDiskMiB();
        bool const onHost = hosted();
        while (m_rowDrives->count())
            m_rowDrives->del(m_rowDrives->count() - 1);
        if (!onHost) {
            for (uint32_t i = 0; i < n; ++i)
                addRow(driveLine(DriveList::disk(i), i, n, largest));
        } else {
            // The rows follow the host's own disk numbering, which need not match the drive list;
            // indexOf supplies the drive-list index for the map.
            uint32_t const disks = DriveList::hostDiskCount();
            for (uint32_t i = 0; i < disks; ++i) {
                Ref<Disk> disk = DriveList::hostDisk(i);
                addRow(driveLine(disk, i, n, largest));
                m_rowDrives->ins(m_rowDrives->count(), int32_t(DriveList::indexOf(disk)));
                if (!hostView())
                    continue;
                for (uint32_t v = 0; v < DriveList::hostVolumeCount(); ++v) {
                    Ref<Disk> volume = DriveList::hostVolume(v);
                    // Only volumes on the same device as the disk just listed go below it, which
                    // is why the volume list is walked once for every disk.
                    if (!volume || !disk || !volume->sameDevice(disk))
                        continue;
                    addRow(volumeRow(volume));
                    m_rowDrives->ins(m_rowDrives->count(), int32_t(DriveList::indexOf(volume)));
                    // Volume rows are there for information only; markRows keeps them disabled
                    // later on by asking isHostVolume.
                    m_list->setEnabled(m_list->count() - 1, false);
                }
            }
        }
        if (n == 0) {
            addRow(text(TextNo::noDrives));
            // The notice row gets an entry too, so that map and list keep the same length.
            if (onHost)
                m_rowDrives->ins(m_rowDrives->count(), -1);
        } else {
            // A target page shows no drive until one is chosen: its first drive is
            // often the source.
            showDetails(m_isTarget ? Ref<Disk>() : DriveList::disk(0));
        }
        m_list->select(-1);
        markRows();
    }

    // Composes an indented row such as "        C:  'Data' - " followed by file system and size. A
    // volume without a label shows the catalogue's text in square brackets instead, and an unknown
    // file system is left out together with its dash.
    static Ref<String> volumeRow(Ref<Disk> const& volume)
    {
        char head[13] = "        A:  ";
        // Position 8 is the "A" after eight blanks; a host number of 2 turns it into "C". The
        // array's 13 characters are the 12 of the text and its terminating zero.
        head[8] = char('A' + volume->hostDiskNumber());
        Ref<String> row = String::create(head);
        Ref<String> label = volume->hostDescText8();
        if (isMissing(label, "N/A"))
            row = join(join(join(row, "["), text(TextNo::noLabel)), "] - ");
        else
            row = join(join(join(row, "'"), label), "' - ");
        Ref<String> fileSystem = volume->hostDescText7();
        if (!isMissing(fileSystem, "n/a"))
            row = join(join(row, fileSystem), " - ");
        row = join(row, mibText(volume->blockCount(), 512));
        uint32_t const extents = volume->hostExtentCount();
        Ref<Disk> first = volume->firstHostDisk();
        // The mark is set when the volume has more than one extent, and also when its first disk
        // holds a spanned volume, even if this volume itself has a single extent.
        if (extents > 1 || (first && first->holdsSpannedVolume()))
            row = join(row, " - DYN");
        return row;
    }

    // Whether the drive may be offered on this page (the target page refuses the
    // source, and drives the host will not write).
    bool offered(int32_t index, Ref<Disk> const& drive)
    {
        // Rows without a drive, such as the notice row, are refused here. This also keeps their
        // index of -1 from being compared with a forbidden index of -1, which means that nothing
        // is forbidden.
        if (!drive)
            return false;
        if (index == m_forbiddenDrive)
            return false;
        // On the host the source may be a volume lying on this disk. (Drives of
        // the system's own medium carry no host numbers to compare.)
        if (m_forbiddenDrive >= 0 && hosted()) {
            // If the source is a volume on the first disk, that disk has a different index from
            // the source and passes the test above; comparing the devices catches it.
            Ref<Disk> forbidden = DriveList::disk(uint32_t(m_forbiddenDrive));
            if (forbidden && forbidden->sameDevice(drive))
                return false;
        }
        // A drive the host will not write can still be a source, so the refusal counts on a target
        // page only.
        return !m_isTarget || !drive->hostWriteRefused();
    }

    // Judges every row anew and may be called at any time. Disabling alone could leave an earlier
    // choice in place, so a refused row is also taken out of the selection.
    void markRows()
    {
        bool const onHost = hosted();
        for (uint32_t row = 0; row < m_list->count(); ++row) {
            int32_t const index = driveOfRow(row);
            Ref<Disk> drive = index < 0 ? Ref<Disk>() : DriveList::disk(uint32_t(index));
            bool enabled = offered(index, drive);
            if (onHost && drive && drive->isHostVolume())
                enabled = false;
            m_list->setEnabled(row, enabled);
            if (!enabled)
                m_list->deselect(int32_t(row));
        }
    }

    void showDetails(Ref<Disk> drive) { DriveDetails::show(*m_infoTable, drive); }

    void volumesToggled()
    {
        // Both values are read before refill, which clears the selection. They are drive-list
        // indexes and stay valid although the same drive may now stand in a different row.
        int32_t const drive = selectedDrive();
        int32_t const forbidden = m_forbiddenDrive;
        Ref<CharPrinter> out = StdIO::stdOutPrinter();
        if (out)
            out << "_drive = " << drive << "_forbidden = " << forbidden;
        refill();
        // The choice is restored before the forbidden drive is applied, so that marking the rows
        // can drop it again if it is not allowed.
        selectDrive(drive);
        setForbiddenDrive(forbidden);
        if (out)
            out << "drive = " << selectedDrive() << "forbidden = " << m_forbiddenDrive;
    }

    WeakRef<SelectionListener> m_owner;
    bool m_isTarget;
    // The index the page must not offer; -1 forbids none.
    int32_t m_forbiddenDrive = -1;
    Ref<TextList> m_list;
    Ref<Container> m_hostColumn;
    Ref<Container> m_mainRow;
    Ref<DriveInfoTable> m_infoTable;
    Ref<View> m_view;
    Ref<ScrollView> m_scrollView;
    Ref<TextCheckButton> m_manymoveCheck;
    Ref<TextCheckButton> m_volumesCheck;
    Ref<ImageButton> m_speedTestButton;
    // On the host, the drive-list index of each row (-1: none).
    Ref<TList<int32_t>> m_rowDrives = TList<int32_t>::create();
};

} // namespace

Ref<DriveSelectPage> DriveSelectPage::create(Ref<SelectionListener> owner, bool isTarget)
{
    Ref<DrivePage> page(new DrivePage(owner, isTarget));
    if (!page)
        return Ref<DriveSelectPage>();
    // The channels registered while building take references to the page.
    page->lockRef();
    bool const built = page->construct();
    page->unlockRef();
    // A page whose widgets could not all be made is dropped here, so callers receive either a
    // complete page or an empty reference.
    return built ? Ref<DriveSelectPage>(page) : Ref<DriveSelectPage>();
}
