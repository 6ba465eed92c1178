/*
 * Builds the page for disk images: as a source it lists the images on a chosen volume, as a target
 * it takes a name and options for a new image. Rows of the volume list map to pairs of drive and
 * partition, by counting on the system's own medium and by recorded lists on the host. Nearly all
 * user input arrives in event, which passes a changed choice to showVolume and then tells the
 * owner. refill and setForbidden end in markRows, which keeps rows that may not be used from being
 * chosen. Before copying, isValid and checkTarget judge the name, the room and the stored images.
 */
#include "app/wizard/ImageSelectPage.h"

#include "app/dialogs/FontWidgets.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/AppResources.h"
#include "app/model/HostVolumeRows.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "app/wizard/DriveInfoTable.h"
#include "app/wizard/SpeedTestButton.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "disk/CopyObjects.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "gui/base/Comp.h"
#include "gui/base/EventNode.h"
#include "gui/base/FocusEv.h"
#include "gui/base/Frame.h"
#include "gui/compound/CellStyle.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CharFilter.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ScrollView.h"
#include "gui/widgets/Spacer.h"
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

// Compared with byte 4 of a partition's entry; markRows disables the rows of partitions with this
// type on the system's own medium.
constexpr uint8_t freeSpaceType = 0x30;
// The most characters the name field accepts.
constexpr uint32_t nameLength = 64;
// The colour of a label that warns: too little room, characters left out.
constexpr uint32_t hintColour = 0x800000;

// One control shared by all image pages. It may be empty, and askFormat then only brings up the
// question.
Ref<FormatRequestControl> g_formatControl;

Ref<String> text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

// The characters an image name may hold: no blank, no full stop, nothing a file
// name of the image directory could not take. A refused character brings up the
// hint that says so.
class NameFilter : public Object, public CharFilter {
public:
    char filter(char chr) override
    {
        // Made unsigned first: where char is signed, a character from 128 up would otherwise be
        // negative and fail the last range.
        uint8_t const c = uint8_t(chr);
        // Beside letters, digits and codes from 128 up, these ranges let through signs such as ! #
        // $ % & ' ( ) - @ ^ _ { } and ~. Refused are, among others, the blank, the double quote, *
        // + , . / : ; < = > ? and the square brackets, backslash and vertical bar.
        bool const ok = c == 33 || (c >= 35 && c <= 41) || c == 45 || (c >= 48 && c <= 57) || (c >= 64 && c <= 90)
            || (c >= 94 && c <= 123) || c == 125 || c == 126 || c >= 128;
        // The filter only brings the hint up. A good character typed afterwards does not remove
        // it; resetTargetOptions does.
        if (!ok)
            showHint(true);
        // Zero in place of the character means that it is not taken.
        return ok ? chr : 0;
    }

    void setHint(Ref<Label> const& hint) { m_hint = hint; }

    // The hint's line stays in place, empty while there is nothing to say.
    void showHint(bool shown)
    {
        if (m_hint)
            m_hint->text(shown ? text(TextNo::nameCharsLeftOut) : String::create());
    }

private:
    Ref<Label> m_hint;
};

// Passes every character. showVolume puts it on the name field before writing a message there,
// because such a text need not keep to the rules for image names.
class AnyFilter : public Object, public CharFilter {
public:
    char filter(char chr) override { return chr; }
};

Ref<TextCheckButton> checkBox(uint32_t textNo)
{
    return fontCheckBox(text(textNo), AppFont::normal);
}

bool from(Ref<CheckButtonEv> const& event, Ref<ContainerInt> const& box)
{
    // The event carries the inner button of a check box, so the two are matched by their
    // component. An empty box matches nothing, which lets callers pass boxes that were never made.
    Ref<CheckButtonInt> button = event->button();
    return button && box && button->comp() == box->comp();
}

// Two digits, with a leading "0" below 10.
void twoDigits(TextBuilder& out, uint32_t n)
{
    // 7 becomes "07", while 15 is written as it is; used for the hours, minutes and seconds of an
    // image.
    if (n < 10)
        out.add('0');
    out.add(groupedNumber(n));
}

void dateText(TextBuilder& out, uint32_t const* date)
{
    // Takes the first three of the six date numbers; the other three are the time. The leading
    // colons pick the global function, which this one would otherwise hide.
    out.add(::dateText(date[0], date[1], date[2]));
}

Ref<String> imageRowText(Ref<ImageDescriptor> const& image)
{
    // Six numbers, three for the date and three for the time; they start as zero.
    uint32_t date[6] = {};
    image->getDate(date);
    TextBuilder row;
    row.add(image->getName()).add(" - ");
    dateText(row, date);
    row.add(" - ").add(sizeText(image->getSourceSize()));
    return row.text();
}

uint8_t typeOf(Ref<Partition> const& partition)
{
    // No partition gives type 0, which differs from freeSpaceType, so an absent partition is not
    // taken for free space.
    return partition ? partition->entry().bytes[4] : 0;
}

// Rows: per drive a drive row, then one row per partition.
struct Pair {
    int32_t drive;
    // -1 together with a drive stands for the drive's own row, or on the host for a whole volume,
    // which is a drive-list entry by itself.
    int32_t partition;
};

// Walks the drives while sum holds the row number of the current drive's own row. With 2
// partitions on the first drive and 3 on the second, the drive rows are 0 and 3. Row 5 is past 0 +
// 2, so sum becomes 3; 5 is within 3 + 3, and the result is drive 1, partition 5 - 3 - 1 = 1. Row
// 3 gives partition -1.
Pair rowTarget(int32_t row)
{
    Pair const none = { -1, -1 };
    if (row < 0)
        return none;
    uint32_t sum = 0;
    uint32_t const n = DriveList::count();
    for (uint32_t i = 0; i < n; ++i) {
        Ref<Disk> drive = DriveList::disk(i);
        uint32_t const p = drive ? drive->partitionCount() : 0;
        if (uint32_t(row) <= sum + p)
            return Pair { int32_t(i), int32_t(uint32_t(row) - sum) - 1 };
        sum += p + 1;
    }
    return none;
}

// The reverse of rowTarget: skips the rows of all earlier drives, then the drive's own row. With 2
// partitions on the first drive, drive 1 and partition 1 give 3 + 1 + 1 = 5, and partition -1
// gives row 3, the drive itself.
int32_t rowOf(int32_t drive, int32_t partition)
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

// The host's volumes without a block device of their own are grouped by the
// drive type of their host description, in this order; the last group takes
// every other type.
constexpr uint32_t volumeGroups[] = { 3, 4, 5, 2, 0 };

bool inGroup(Ref<Disk> const& volume, uint32_t group)
{
    uint32_t const type = volume->hostDescNumber3();
    // A named group takes its exact type. Group 0 takes what no named group does: type 6 matches
    // none of 3, 4, 5 and 2 and so lands there. Each volume therefore appears in one group and no
    // more.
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
    // When the answer is false, the letter is left untouched, so callers must look at the result
    // first.
    Ref<Disk> volume = drive >= 0 ? DriveList::disk(uint32_t(drive)) : Ref<Disk>();
    if (!volume || !volume->isHostVolume())
        return false;
    *letter = volume->hostDiskNumber();
    return true;
}

// The images stored on a volume and whether it can take one (with its free
// blocks): a host volume by its letter, else partition `partition` of the drive.
Ref<TList<Ref<ImageDescriptor>>> imagesOn(int32_t drive, Ref<Partition> const& partition)
{
    uint32_t letter = 0;
    // On the host the partition is ignored and the volume is known by its letter. A drive that is
    // no host volume yields an empty list, not a null one.
    if (isHosted())
        return volumeLetter(drive, &letter) ? ImagingCopyTask::listImagesW32(letter)
                                            : TList<Ref<ImageDescriptor>>::create();
    return ImagingCopyTask::listImages(partition);
}

bool storesImages(int32_t drive, Ref<Partition> const& partition, uint64_t* free)
{
    uint32_t letter = 0;
    // The letter is looked up first and the host asked only if there is one. On false, free need
    // not have been set, so callers start it at 0.
    if (isHosted())
        return volumeLetter(drive, &letter) && ImagingCopyTask::canStoreImagesW32(letter, free);
    return partition && ImagingCopyTask::canStoreImages(partition, free);
}

Ref<Partition> volumeOf(int32_t drive, int32_t partition)
{
    // Negative numbers, which stand for no choice, for a drive row or for a host volume, give an
    // empty partition.
    if (drive < 0 || partition < 0)
        return Ref<Partition>();
    Ref<Disk> disk = DriveList::disk(uint32_t(drive));
    return disk ? disk->partition(uint32_t(partition)) : Ref<Partition>();
}

// Source and target page in one class; m_isTarget decides at construction which widgets exist, so
// the others stay empty and are checked before use. The drive and partition last shown are
// remembered, so that repeated events for the same choice do not reload the image list.
class ImagePage : public ImageSelectPage, public EventHdlr {
public:
    ImagePage(Ref<SelectionListener> owner, bool isTarget);
    ~ImagePage() override = default;

    Ref<Comp> comp() override { return m_root->comp(); }
    void setDriveInfo(Ref<DriveInfoExec> info) override { m_driveInfo = info; }
    void select(int32_t drive, int32_t partition) override { m_driveList->select(rowFor(drive, partition)); }
    int32_t selectedPartition() override { return lastSelected().partition; }
    // This array and the one from selectedDrives belong to the caller, who releases them with
    // delete[]. Entries with the same position describe the same row.
    int32_t* selectedPartitions(uint32_t* count) override { return column(count, false); }
    int32_t selectedDrive() override { return lastSelected().drive; }
    int32_t* selectedDrives(uint32_t* count) override { return column(count, true); }
    void setForbidden(int32_t drive, int32_t partition) override;
    void refill() override;
    bool isValid() override;
    Ref<String> imageName() override;
    Ref<ImageDescriptor> selectedImage() override;
    bool checkTarget(Ref<BlockDev> source, uint32_t* code) override;
    bool plainImage() override { return m_plainCheck && m_plainCheck->selected(); }
    bool usedAreasOnly() override { return m_usedCheck && m_usedCheck->selected(); }
    void setEstimateSource(Ref<BlockDev> source) override;
    void resetTargetOptions() override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    void build();
    void buildSource(Ref<Comp> const& column);
    void buildTarget(Ref<Comp> const& column);
    void clear();
    void addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition);
    void refillHost();
    void markRows();
    void showVolume(Ref<Disk> drive, int32_t partition);
    void showImageDetails();
    void askFormat();
    void clearImageDetails();
    void showNeeded();
    void showFree();
    uint64_t neededBlocks();
    Pair lastSelected();
    // Row r stands for a drive and partition: on the host as the row maps
    // record, on the system's own medium by counting.
    Pair rowPair(int32_t row);
    int32_t rowFor(int32_t drive, int32_t partition);
    int32_t* column(uint32_t* count, bool drives);
    Ref<ScrollView> scrolled(Ref<TextList> const& list);

    bool m_isTarget;
    WeakRef<SelectionListener> m_owner;
    Ref<Container> m_root;
    Ref<TextList> m_driveList;
    Ref<ScrollView> m_driveScroll;
    Ref<TextCheckButton> m_volumesCheck;
    // This list and the next run parallel to the rows of the volume list and are filled on the
    // host only. Headings and notices are recorded as -1 in both.
    Ref<TList<int32_t>> m_rowDrives = TList<int32_t>::create();
    Ref<TList<int32_t>> m_rowPartitions = TList<int32_t>::create();
    Ref<TextList> m_imageList;
    Ref<ScrollView> m_imageScroll;
    // Entry i belongs to row i of the image list. With no images it is empty while the image list
    // still shows one notice row.
    Ref<TList<Ref<ImageDescriptor>>> m_images;
    Ref<DriveInfoTable> m_infoTable;
    Ref<InputFld> m_nameField;
    Ref<NameFilter> m_nameFilter = Ref<NameFilter>(new NameFilter());
    Ref<CharFilter> m_anyFilter = Ref<CharFilter>(new AnyFilter());
    // What the user had typed, kept while the name field shows that the chosen volume cannot hold
    // images.
    Ref<String> m_savedName = String::create();
    // True while the name field holds a name, false while it holds that message. It lets
    // showVolume save or restore the name only at the change from one to the other.
    bool m_nameEnabled = true;
    Ref<TextCheckButton> m_plainCheck;
    Ref<TextCheckButton> m_usedCheck;
    Ref<Label> m_neededLabel;
    Ref<Label> m_freeLabel;
    Ref<TextCheckButton> m_multiCheck;
    Ref<Button> m_formatButton;
    Ref<ImageButton> m_speedButton;
    Ref<DriveInfoExec> m_driveInfo;
    // The size of the source in blocks, and next to it the estimate for its used areas;
    // neededBlocks picks one of them by the options.
    uint64_t m_fullBlocks = 0;
    uint64_t m_usedBlocks = 0;
    int32_t m_forbiddenDrive = -1;
    int32_t m_forbiddenPartition = -1;
    int32_t m_shownDrive = -1;
    int32_t m_shownPartition = -1;
};

ImagePage::ImagePage(Ref<SelectionListener> owner, bool isTarget)
    : m_isTarget(isTarget)
    , m_owner(owner)
{
    // Handlers registered while building take references to the page before the caller holds one.
    // The lock keeps the page alive until they are done.
    lockRef();
    build();
    // build empties m_driveList when a basic widget is missing, so this test also tells whether
    // the page was built.
    if (m_driveList) {
        m_driveList->onChange()->ins(Ref<EventHdlr>(this));
        refill();
    }
    unlockRef();
}

// Wraps a list in a view and a scroll view and gives both the look and focus handling shared by
// the two lists of the page. The result is empty when either wrapper cannot be made, and the list
// then does not appear.
Ref<ScrollView> ImagePage::scrolled(Ref<TextList> const& list)
{
    list->setBackground(0xFFFFFFFF);
    if (Ref<Font> font = appFont(AppFont::normal))
        list->setFont(font);
    Ref<View> view = View::create(list, 0);
    Ref<ScrollView> scroll = view ? ScrollView::create(view, true, false) : Ref<ScrollView>();
    if (!scroll)
        return scroll;
    // Style 2 is also what event applies when the list loses the focus, so the page starts in the
    // unfocused look.
    if (Ref<CellStyle> style = list->styles()->at(2))
        scroll->background(style->background);
    LayoutItem* item = layoutOf(scroll->comp());
    item->setExpand(true, true);
    item->setFill(true, true);
    scroll->comp()->setSizeLimits(260, 150, 0xFFFFFFFF, 0xFFFFFFFF);
    list->comp()->onFocus()->ins(Ref<EventHdlr>(this));
    return scroll;
}

void ImagePage::build()
{
    m_root = Container::create();
    m_driveList = TextList::create();
    Ref<Container> row = Container::create();
    Ref<Container> driveColumn = Container::create(2, 0, 0);
    Ref<Container> imageColumn = Container::create();
    if (!m_root || !m_driveList || !row || !driveColumn || !imageColumn) {
        // Emptied on purpose even if the list itself was made: the constructor, refill,
        // lastSelected, column and resetTargetOptions take an empty list as a page that was not
        // built.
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
    if (!m_isTarget)
        item->setFill(true, false);
    m_root->comp()->ins(row);

    driveColumn->comp()->setLayout(VLayout::create());
    layoutOf(driveColumn->comp())->setExpand(true, true);
    layoutOf(driveColumn->comp())->setFill(true, true);
    // Volumes that lie on no disk exist on the host only, so the box that shows them does too.
    if (isHosted()) {
        m_volumesCheck = checkBox(TextNo::showOtherVolumes);
        if (m_volumesCheck) {
            m_volumesCheck->onChange()->ins(Ref<EventHdlr>(this));
            driveColumn->comp()->ins(m_volumesCheck);
            driveColumn->comp()->ins(Spacer::create(Dim(1, 1)));
        }
    }
    // The volume list goes into the left column, the image list or the target box into the right
    // one, and the bar with the speed test below both.
    m_driveScroll = scrolled(m_driveList);
    if (m_driveScroll)
        driveColumn->comp()->ins(m_driveScroll);
    row->comp()->ins(driveColumn);

    imageColumn->comp()->setTransparent(true);
    imageColumn->comp()->setLayout(VLayout::create());
    if (m_isTarget)
        buildTarget(imageColumn->comp());
    else
        buildSource(imageColumn->comp());
    row->comp()->ins(imageColumn);

    Ref<Container> bar = Container::create();
    if (!bar)
        return;
    bar->comp()->setTransparent(true);
    bar->comp()->setLayout(HLayout::create());
    layoutOf(bar->comp())->setAlignment(Align::left, Align::middle);
    if (m_isTarget) {
        bar->comp()->ins(Spacer::create(Dim(2, 2)));
        // Several volumes can be chosen only as targets. On a source page the box stays empty, and
        // the speed test then covers the single choice.
        m_multiCheck = checkBox(TextNo::severalVolumes);
        if (m_multiCheck) {
            bar->comp()->ins(m_multiCheck);
            m_multiCheck->onChange()->ins(Ref<EventHdlr>(this));
        }
    }
    bar->comp()->ins(Filler::create(1, Dim(1, 1)));
    bar->comp()->ins(fontLabel(text(TextNo::speedTest), AppFont::normal, 0));
    bar->comp()->ins(Spacer::create(Dim(2, 2)));
    m_speedButton = speedTestButton(Ref<EventHdlr>(this));
    if (m_speedButton)
        bar->comp()->ins(m_speedButton);
    bar->comp()->ins(Spacer::create(Dim(2, 2)));
    m_root->comp()->ins(bar);
}

void ImagePage::buildSource(Ref<Comp> const& column)
{
    column->ins(fontLabel(text(TextNo::imagesOnVolume), AppFont::bold, 0));
    m_imageList = TextList::create();
    if (!m_imageList)
        return;
    m_imageScroll = scrolled(m_imageList);
    if (m_imageScroll)
        column->ins(m_imageScroll);
    // Until a volume is chosen a disabled line asks for one. isValid refuses a disabled row, so
    // the line cannot pass for an image.
    m_imageList->ins(0, text(TextNo::chooseVolume));
    m_imageList->setEnabled(0, false);
    m_imageList->onChange()->ins(Ref<EventHdlr>(this));
    // Row 0 takes the date and row 1 the sizes; showImageDetails and clearImageDetails rely on
    // this order. The page works without the box when it cannot be made.
    m_infoTable = Ref<DriveInfoTable>(new DriveInfoTable(text(TextNo::imageInfoTitle), 2, 150));
    if (m_infoTable) {
        m_infoTable->setTitleEllipsis(true);
        m_infoTable->setCaption(0, TextBuilder().add(text(TextNo::imageDate)).add(":").text());
        m_infoTable->setCaption(1, TextBuilder().add(text(TextNo::imageSize)).add(":").text());
        column->ins(m_infoTable);
    }
}

void ImagePage::buildTarget(Ref<Comp> const& column)
{
    Ref<Container> box = Container::create(1, 0x306090, 0, 15);
    if (!box)
        return;
    Ref<Comp> in = box->comp();
    in->setLayout(VLayout::create());
    layoutOf(in)->setInsets(8, 8, 8, 8);
    Ref<EventHdlr> self(this);
    in->ins(fontLabel(text(TextNo::imageName), AppFont::bold, 0));
    in->ins(Spacer::create(Dim(5, 5)));
    m_nameField = InputFld::create(240);
    if (m_nameField) {
        // The filter is the same object that later gets the hint label, so a refused character can
        // bring the hint up.
        m_nameField->inputFilter(m_nameFilter);
        m_nameField->maxLength(nameLength);
        m_nameField->text(String::create());
        m_nameField->onChange()->ins(self);
        in->ins(m_nameField);
    }
    // Below the field, empty until the filter refuses a character.
    Ref<Label> hint = fontLabel(String::create(), AppFont::normal, hintColour);
    if (hint) {
        in->ins(hint);
        m_nameFilter->setHint(hint);
    }
    in->ins(Spacer::create(Dim(5, 5)));
    m_plainCheck = checkBox(TextNo::plainImage);
    if (m_plainCheck) {
        m_plainCheck->onChange()->ins(self);
        in->ins(m_plainCheck);
    }
    in->ins(Spacer::create(Dim(5, 5)));
    m_usedCheck = checkBox(TextNo::usedOnlyOnTitle);
    if (m_usedCheck) {
        m_usedCheck->onChange()->ins(self);
        in->ins(m_usedCheck);
    }
    in->ins(Spacer::create(Dim(5, 5)));
    // Both lines start empty; showNeeded and showFree fill them once there is a source or a chosen
    // volume.
    m_neededLabel = fontLabel(String::create(), AppFont::normal, 0);
    m_freeLabel = fontLabel(String::create(), AppFont::normal, 0);
    in->ins(m_neededLabel);
    in->ins(m_freeLabel);
    in->ins(Spacer::create(Dim(5, 5)));
    m_formatButton = Button::create();
    if (m_formatButton) {
        Ref<Comp> face = m_formatButton->comp();
        face->setLayout(HLayout::create());
        face->ins(Spacer::create(Dim(2, 2)));
        face->ins(fontLabel(text(TextNo::formatForImages), AppFont::bold, 0xCEE7FF));
        m_formatButton->onClick()->ins(self);
        in->ins(m_formatButton);
    }
    column->ins(box);
}

void ImagePage::clear()
{
    while (m_driveList->count())
        m_driveList->del(0);
}

// Fills the volume list and leaves nothing selected. On the system's own medium the rows must come
// in the order that rowTarget and rowOf count: a drive, then each of its partitions. A row added
// in between would shift every choice after it.
void ImagePage::refill()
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
        // An image is stored on a volume, not on a whole drive, so drive rows cannot be chosen.
        // markRows passes over them, which makes this the place that settles it.
        m_driveList->setEnabled(row, false);
        uint32_t const m = drive->partitionCount();
        for (uint32_t j = 0; j < m; ++j) {
            Ref<Partition> partition = drive->partition(j);
            TextBuilder line;
            line.add("        ")
                .add(text(TextNo::partition))
                .add(" ")
                .add(partitionLine(partition, j, m, largestPartition));
            uint64_t free = 0;
            // The free space is added only on a target page and only for a partition that can
            // store images, so its absence tells the user the partition cannot take one.
            if (m_isTarget && ImagingCopyTask::canStoreImages(partition, &free))
                line.add(" - ").add(sizeText(free)).add(" ").add(text(TextNo::free));
            m_driveList->ins(m_driveList->count(), line.text());
            // Remembers the first drive that has a partition, not simply the first drive.
            if (firstDrive < 0)
                firstDrive = int32_t(i);
        }
    }
    if (n == 0)
        m_driveList->ins(0, text(TextNo::noDrives));
    else if (firstDrive >= 0)
        showVolume(DriveList::disk(uint32_t(firstDrive)), selectedPartition());
    // Marking needs the finished list, because it asks for the drive and partition of each row.
    markRows();
    m_driveList->select(-1);
}

// The one way to add a host row: it extends the list and both row lists together, so that one row
// number fits all three. The enabled state given here is a first value that markRows judges again.
void ImagePage::addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition)
{
    uint32_t const at = m_driveList->count();
    m_driveList->ins(at, row);
    m_driveList->setEnabled(at, enabled);
    m_rowDrives->ins(m_rowDrives->count(), drive);
    m_rowPartitions->ins(m_rowPartitions->count(), partition);
}

// The host's disks, each with the volumes on it, then (when asked for) the
// volumes that lie on no disk, grouped by their drive type.
void ImagePage::refillHost()
{
    // The row lists are emptied along with the rows, or the new rows would be read with old
    // entries.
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
        // The disk is a heading above its volumes. Recorded as -1 and -1, it yields no drive even
        // if its row is asked for.
        addRow(driveLine(disk, i, n, largestDisk), false, -1, -1);
        for (uint32_t v = 0; v < DriveList::hostVolumeCount(); ++v) {
            Ref<Disk> volume = DriveList::hostVolume(v);
            if (!volume || !volume->sameDevice(disk))
                continue;
            TextBuilder line;
            line.add(hostVolumeRow(volume));
            // The factor 2048 turns the host's figure into the blocks that sizeText takes: a
            // figure of 10 gives 20480 blocks of 512 bytes, which is 10 MiB.
            if (m_isTarget)
                line.add(" - ")
                    .add(sizeText(uint64_t(volume->hostDescNumber1()) * 2048))
                    .add(" ")
                    .add(text(TextNo::free));
            int32_t const drive = int32_t(DriveList::indexOf(volume));
            // A host volume is known by its drive-list index alone, so its partition is recorded
            // as -1.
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
                // Volumes with a block size or with disk extents are left out, since this part is
                // for those that have no block device of their own. The rest are sorted by drive
                // type, one group after the other.
                if (!volume || volume->blockSize() != 0 || volume->hostExtentCount() != 0 || !inGroup(volume, group))
                    continue;
                // The heading is written with the first volume that fits, so a group without
                // volumes leaves no heading behind.
                if (!headed)
                    addRow(objectKindText(group, true), false, -1, -1);
                headed = true;
                TextBuilder line;
                line.add(hostVolumeHead(volume));
                if (m_isTarget)
                    line.add(sizeText(uint64_t(volume->hostDescNumber2()) * 2048))
                        .add(" ")
                        .add(text(TextNo::total))
                        .add(" - ")
                        .add(sizeText(uint64_t(volume->hostDescNumber1()) * 2048))
                        .add(" ")
                        .add(text(TextNo::free));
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

void ImagePage::markRows()
{
    if (isHosted()) {
        for (uint32_t r = 0; r < m_driveList->count(); ++r) {
            Pair const pair = rowPair(int32_t(r));
            // hostRowAllowed weighs the row against the forbidden pair on both kinds of page;
            // whether it can be written matters on a target page only.
            bool const enabled = hostRowAllowed(pair.drive, pair.partition, m_forbiddenDrive, m_forbiddenPartition)
                && (!m_isTarget || targetWritable(pair.drive, pair.partition));
            m_driveList->setEnabled(r, enabled);
            if (!enabled)
                m_driveList->deselect(int32_t(r));
        }
        return;
    }
    // Empty when a whole drive is forbidden, since volumeOf gives nothing for partition -1; the
    // overlap test is then left out.
    Ref<Partition> forbidden = volumeOf(m_forbiddenDrive, m_forbiddenPartition);
    for (uint32_t r = 0; r < m_driveList->count(); ++r) {
        Pair const pair = rowTarget(int32_t(r));
        if (pair.drive < 0 || pair.partition < 0)
            continue;
        Ref<Partition> partition = volumeOf(pair.drive, pair.partition);
        // Forbidden drive 0 with partition -1 rules out all partitions of that drive. With
        // partition 2 it rules out that one and the partitions that overlap it, because writing to
        // them would touch the same blocks. Free space can be neither source nor target.
        bool disabled = (pair.drive == m_forbiddenDrive
                         && (m_forbiddenPartition == -1 || pair.partition == m_forbiddenPartition))
            || (forbidden && forbidden->overlaps(partition)) || typeOf(partition) == freeSpaceType
            || (m_isTarget && !targetWritable(pair.drive, pair.partition));
        m_driveList->setEnabled(r, !disabled);
        // A row may have been chosen before it was forbidden, so disabling is not enough to take
        // it out of the selection.
        if (disabled)
            m_driveList->deselect(int32_t(r));
    }
}

void ImagePage::setForbidden(int32_t drive, int32_t partition)
{
    // With an unchanged pair the rows are already marked, because refill marks them itself.
    if (drive == m_forbiddenDrive && partition == m_forbiddenPartition)
        return;
    m_forbiddenDrive = drive;
    m_forbiddenPartition = partition;
    markRows();
}

Pair ImagePage::lastSelected()
{
    Pair const none = { -1, -1 };
    // With no drives the list still holds its notice row, which must not count as a choice.
    if (!m_driveList || DriveList::count() == 0)
        return none;
    uint32_t n = 0;
    uint32_t* rows = m_driveList->selection(&n);
    uint32_t last = 0;
    // In a multiple selection the highest row number speaks for the whole: with rows 2 and 5
    // selected, details and free space follow row 5.
    for (uint32_t i = 0; i < n; ++i)
        last = rows[i] > last ? rows[i] : last;
    Heap::free(rows);
    return n ? rowPair(int32_t(last)) : none;
}

Pair ImagePage::rowPair(int32_t row)
{
    // The system's own medium has no recorded rows, so the pair is worked out by counting.
    if (!isHosted())
        return rowTarget(row);
    if (row < 0 || uint32_t(row) >= m_rowDrives->count())
        return Pair { -1, -1 };
    return Pair { m_rowDrives->get(uint32_t(row)), m_rowPartitions->get(uint32_t(row)) };
}

int32_t ImagePage::rowFor(int32_t drive, int32_t partition)
{
    if (!isHosted())
        return rowOf(drive, partition);
    // A negative drive must not enter the search, because headings are recorded as -1 and -1 and
    // the first of them would match.
    for (uint32_t r = 0; drive >= 0 && r < m_rowDrives->count(); ++r)
        if (m_rowDrives->get(r) == drive && m_rowPartitions->get(r) == partition)
            return int32_t(r);
    return -1;
}

int32_t* ImagePage::column(uint32_t* count, bool drives)
{
    *count = 0;
    uint32_t n = 0;
    uint32_t* picked = m_driveList ? m_driveList->selection(&n) : nullptr;
    // Sorting by row gives the drives and the partitions the same order, whatever order the list
    // reports. checkTarget and askFormat depend on this when they read both arrays with one index.
    uint32_t* rows = sortedCopy(picked, n);
    Heap::free(picked);
    // The count is still 0 here, so a null result always comes with a count of 0.
    if (!rows)
        return nullptr;
    int32_t* out = new int32_t[n];
    for (uint32_t i = 0; i < n; ++i) {
        Pair const pair = rowPair(int32_t(rows[i]));
        out[i] = drives ? pair.drive : pair.partition;
    }
    Heap::free(rows);
    *count = n;
    return out;
}

void ImagePage::showVolume(Ref<Disk> drive, int32_t partition)
{
    // The remembered drive is the selected one, not the one passed in: refill passes the first
    // drive of the list, which may not be selected.
    int32_t const selected = selectedDrive();
    bool const host = isHosted();
    // Nothing to load: no drive, a host disk that is no volume, or the choice already shown. The
    // free space is refreshed all the same, because the options that decide its colour may have
    // changed.
    if (!drive || (host && !drive->isHostVolume()) || (partition == m_shownPartition && selected == m_shownDrive)) {
        showFree();
        return;
    }
    m_shownPartition = partition;
    m_shownDrive = selected;
    // A drive's own row has no partition to look into. On the host -1 is normal, as a volume there
    // is a whole entry.
    if (partition < 0 && !host) {
        showFree();
        return;
    }
    Ref<Partition> volume = host ? Ref<Partition>() : drive->partition(uint32_t(partition));
    // The host's volumes always take images: the host makes the directory.
    if (m_isTarget && m_nameField) {
        if (host || (volume && ImagingCopyTask::canStoreImages(volume, nullptr))) {
            // The saved name is put back only when the message was showing. Otherwise a name just
            // typed would be overwritten on moving from one usable volume to another.
            if (!m_nameEnabled) {
                m_nameField->inputFilter(m_nameFilter);
                m_nameField->text(m_savedName);
            }
            m_nameEnabled = true;
            m_nameField->comp()->setEnabled(true);
        } else {
            // Saved only on the first step to an unusable volume; on the next one the field
            // already holds the message, which would replace the user's name.
            if (m_nameEnabled)
                m_savedName = m_nameField->text();
            // The filter is exchanged before the message is written, as the message need not pass
            // the rules for names.
            m_nameField->inputFilter(m_anyFilter);
            m_nameField->text(text(TextNo::cannotHoldImages));
            m_nameEnabled = false;
            m_nameField->comp()->setEnabled(false);
        }
    }
    if (!m_isTarget && m_imageList) {
        while (m_imageList->count())
            m_imageList->del(0);
        // The drive of a host volume: the one the page was asked to show.
        int32_t const shown = host ? int32_t(DriveList::indexOf(drive)) : selected;
        // Synthetic partitions are not searched and count as holding no images.
        m_images = host || (volume && !volume->isSynthetic()) ? imagesOn(shown, volume)
                                                              : TList<Ref<ImageDescriptor>>::create();
        uint32_t const count = m_images ? m_images->count() : 0;
        for (uint32_t i = 0; i < count; ++i)
            m_imageList->ins(i, imageRowText(m_images->get(i)));
        // The notice is a disabled row without an entry in m_images, and isValid refuses it on
        // both grounds. The details of an earlier image are cleared, since no image is left to
        // describe.
        if (count == 0) {
            m_imageList->ins(0, text(TextNo::noImages));
            m_imageList->setEnabled(0, false);
            clearImageDetails();
        }
    }
    showFree();
}

void ImagePage::showImageDetails()
{
    // Without a chosen image the box keeps what it shows.
    Ref<ImageDescriptor> image = selectedImage();
    if (!image || !m_infoTable)
        return;
    TextBuilder title;
    // The title reads: caption, name in quotes, then in brackets the kind, whether the image is
    // complete, and a note if it lacks blocks. A kind other than 1 or 2 is simply left out.
    title.add(text(TextNo::imageCaption)).add(" '").add(image->getName()).add("' (");
    if (image->getKind() == 1)
        title.add(text(TextNo::imageKindDrive)).add(", ");
    else if (image->getKind() == 2)
        title.add(text(TextNo::imageKindPartition)).add(", ");
    title.add(text(image->isUnfinished() ? TextNo::imageIncomplete : TextNo::imageComplete));
    if (!image->hasAllBlocks())
        title.add(", ").add(text(TextNo::imageUsedOnly));
    title.add(")");
    m_infoTable->setTitle(title.text());
    uint32_t date[6] = {};
    image->getDate(date);
    TextBuilder when;
    dateText(when, date);
    when.add("   ");
    twoDigits(when, date[3]);
    when.add(":");
    twoDigits(when, date[4]);
    when.add(":");
    twoDigits(when, date[5]);
    m_infoTable->setValue(0, when.text());
    // Shows the size of the source and then what the image takes up. The stored size is divided by
    // 512 to give sizeText blocks like the first figure: 1048576 becomes 2048.
    m_infoTable->setValue(1,
                          TextBuilder()
                              .add(sizeText(image->getSourceSize()))
                              .add(" (")
                              .add(text(TextNo::imageSource))
                              .add(") ")
                              .add(sizeText(image->getDataSize() / 512))
                              .add(" (")
                              .add(text(TextNo::imageStored))
                              .add(")")
                              .text());
}

void ImagePage::clearImageDetails()
{
    if (!m_infoTable)
        return;
    m_infoTable->setValue(0, String::create());
    m_infoTable->setValue(1, String::create());
    // Puts the heading from buildSource back, so the box looks as it did before an image was
    // chosen.
    m_infoTable->setTitle(text(TextNo::imageInfoTitle));
}

uint64_t ImagePage::neededBlocks()
{
    // A plain image takes all blocks whatever the other box says. With 1000 blocks in full and 300
    // in use, the result is 300 only if used areas are chosen and plain is not.
    return !plainImage() && usedAreasOnly() ? m_usedBlocks : m_fullBlocks;
}

void ImagePage::showNeeded()
{
    if (m_neededLabel)
        m_neededLabel->text(TextBuilder().add(text(TextNo::neededSpace)).add(sizeText(neededBlocks())).text());
}

void ImagePage::showFree()
{
    if (!m_freeLabel)
        return;
    uint64_t free = 0;
    int32_t const drive = selectedDrive();
    // Without a choice, or on a volume that cannot store images, 0 is shown instead of a figure
    // left by a failed query.
    if (drive < 0 || !storesImages(drive, volumeOf(drive, selectedPartition()), &free))
        free = 0;
    m_freeLabel->text(TextBuilder().add(text(TextNo::freeSpaceLabel)).add(sizeText(free)).text());
    // Warns only if there is less room than needed; an exact fit is accepted, as it is in
    // checkTarget.
    m_freeLabel->color(free < neededBlocks() ? hintColour : 0);
}

void ImagePage::setEstimateSource(Ref<BlockDev> source)
{
    m_fullBlocks = source ? source->blockCount() : 0;
    // The estimate is read once, at this moment, so setDriveInfo has to come before. It counts as
    // 0 while there is no drive information or it is not done.
    m_usedBlocks = m_driveInfo && m_driveInfo->isDone() ? m_driveInfo->estimate() : 0;
    showNeeded();
}

void ImagePage::resetTargetOptions()
{
    if (!m_isTarget || !m_driveList)
        return;
    // Setting a check box raises no event: each box's consequences are undone here.
    if (m_multiCheck)
        m_multiCheck->selected(false);
    // Has to be switched off along with its check box, or the list would go on accepting several
    // rows.
    m_driveList->setMultiSelect(false);
    if (m_plainCheck)
        m_plainCheck->selected(false);
    if (m_usedCheck) {
        m_usedCheck->selected(false);
        // A plain image had disabled this box; with that choice gone it must be usable again.
        m_usedCheck->comp()->setEnabled(true);
    }
    m_driveList->select(-1);
    // The next chosen volume is judged afresh.
    m_shownDrive = -1;
    // No choice is remembered now, so showVolume does not take the next one for already shown and
    // skip it.
    m_shownPartition = -1;
    m_savedName = String::create();
    if (m_nameField) {
        // The field may hold the message for an unusable volume, with the filter that goes with
        // it, so filter, text and state are all restored together.
        m_nameField->inputFilter(m_nameFilter);
        m_nameField->text(String::create());
        m_nameField->comp()->setEnabled(true);
        m_nameEnabled = true;
    }
    m_nameFilter->showHint(false);
    // Last: each change above shows the free space again.
    if (m_freeLabel)
        m_freeLabel->text(String::create());
    if (m_neededLabel)
        m_neededLabel->text(String::create());
}

bool ImagePage::isValid()
{
    if (m_isTarget) {
        Ref<String> name = m_nameField ? m_nameField->text() : Ref<String>();
        // The field must hold text that does not begin with "<". The name filter refuses that
        // character, so no typed name is turned away by this test.
        return name && name->length() > 0 && name->at(0) != '<';
    }
    if (!m_imageList)
        return false;
    int32_t const row = m_imageList->selected();
    // The row must be enabled and have an entry in m_images, which rules out the line that asks
    // for a volume and the notice that there are no images.
    return row >= 0 && m_imageList->isEnabled(uint32_t(row)) && m_images && uint32_t(row) < m_images->count();
}

Ref<ImageDescriptor> ImagePage::selectedImage()
{
    if (m_isTarget || !m_imageList || !m_images)
        return Ref<ImageDescriptor>();
    int32_t const row = m_imageList->selected();
    return row >= 0 ? m_images->get(uint32_t(row)) : Ref<ImageDescriptor>();
}

// On a target page this is the name typed for the new image, on a source page the name of the
// chosen one. Apart from the field's own text, a missing value gives an empty string, not null.
Ref<String> ImagePage::imageName()
{
    if (m_isTarget)
        return m_nameField ? m_nameField->text() : String::create();
    Ref<ImageDescriptor> image = selectedImage();
    return image ? image->getName() : String::create();
}

bool ImagePage::checkTarget(Ref<BlockDev> source, uint32_t* code)
{
    // Reports through code: 0 when all is well, 1 for a missing drive, 0x1002 when the name is
    // taken, 0x1004 when the volume cannot store images and 0x1001 for too little room. With
    // nothing selected no test runs and the answer is true.
    uint32_t n = 0;
    int32_t* drives = selectedDrives(&n);
    int32_t* partitions = selectedPartitions(&n);
    Ref<String> name = imageName();
    uint32_t failure = 0;
    // The name is tested on all chosen volumes before any room is measured, so a name already
    // taken on the last volume is reported ahead of a full first one.
    for (uint32_t i = 0; i < n && !failure; ++i) {
        if (!DriveList::disk(uint32_t(drives[i]))) {
            failure = 1;
            break;
        }
        Ref<TList<Ref<ImageDescriptor>>> stored = imagesOn(drives[i], volumeOf(drives[i], partitions[i]));
        for (uint32_t k = 0; stored && k < stored->count(); ++k)
            if (name && stored->get(k)->getName()->equals(name))
                failure = 0x1002;
    }
    for (uint32_t i = 0; i < n && !failure; ++i) {
        if (!DriveList::disk(uint32_t(drives[i]))) {
            failure = 1;
            break;
        }
        uint64_t free = 0;
        if (!storesImages(drives[i], volumeOf(drives[i], partitions[i]), &free)) {
            failure = 0x1004;
            break;
        }
        bool const usedOnly = !plainImage() && usedAreasOnly();
        // Without drive information there is no estimate to compare, so the room is not tested for
        // an image of the used areas.
        if (usedOnly && !m_driveInfo)
            continue;
        uint64_t const needed = usedOnly ? m_usedBlocks : (source ? source->blockCount() : 0);
        // Each volume has to hold a whole image. 1000 blocks needed and 1000 free pass, 1001
        // needed do not.
        if (needed > free)
            failure = 0x1001;
    }
    delete[] drives;
    delete[] partitions;
    *code = failure;
    return failure == 0;
}

void ImagePage::askFormat()
{
    uint32_t count = 0;
    int32_t* drives = selectedDrives(&count);
    int32_t* partitions = selectedPartitions(&count);
    if (count > 0) {
        // The controller keeps the request for the format answer.
        if (g_formatControl)
            g_formatControl->setFormatRequest(reinterpret_cast<uint32_t const*>(drives),
                                              reinterpret_cast<uint32_t const*>(partitions), count);
        MessageBoxes::askFormatForImages(comp()->getFrame(), reinterpret_cast<uint32_t const*>(drives),
                                         reinterpret_cast<uint32_t const*>(partitions), count);
    } else {
        MessageBoxes::formatTargetMissing(comp()->getFrame());
    }
    // The arrays end here, so neither the control nor the message box may go on using these
    // pointers after the call.
    delete[] drives;
    delete[] partitions;
}

void ImagePage::event(Ref<EventNode> const& node, Ref<Event> const& event)
{
    Ref<CheckButtonEv> check = CheckButtonEv::cast(event);
    // Showing or hiding the other volumes rebuilds the list and drops the choice. The method ends
    // here without telling the owner.
    if (check && m_volumesCheck && from(check, m_volumesCheck)) {
        refill();
        markRows();
        return;
    }
    // No button event goes further than this block, since a button changes nothing in the
    // selection. Both buttons react to the click itself and not to other button events.
    if (Ref<ButtonEv> click = ButtonEv::cast(event)) {
        if (m_formatButton && click->button() == Ref<ButtonInt>(m_formatButton)) {
            if (click->id() == ButtonEv::clicked)
                askFormat();
        } else if (m_speedButton && click->id() == ButtonEv::clicked
                   && click->button() == Ref<ButtonInt>(m_speedButton)) {
            testSelectedDrives(*this, m_multiCheck && m_multiCheck->selected());
        }
        return;
    }
    if (check && m_isTarget && from(check, m_plainCheck)) {
        bool const plain = m_plainCheck->selected();
        // A plain image holds every block, so the choice of used areas is taken back and locked
        // until plain is switched off.
        if (m_usedCheck) {
            if (plain)
                m_usedCheck->selected(false);
            m_usedCheck->comp()->setEnabled(!plain);
        }
        showNeeded();
        showFree();
    } else if (check && m_isTarget && from(check, m_usedCheck)) {
        showNeeded();
        showFree();
    }
    if (Ref<FocusEv> focus = FocusEv::cast(event)) {
        // Both lists report their focus here, and the node tells which one it was, so that the
        // background of the right scroll view changes.
        bool const images = m_imageList && node == m_imageList->comp()->onFocus();
        Ref<TextList> list = images ? m_imageList : m_driveList;
        Ref<ScrollView> scroll = images ? m_imageScroll : m_driveScroll;
        // Style 10 is the look with the focus, style 2 the one without; scrolled starts with the
        // latter.
        if (scroll)
            if (Ref<CellStyle> style = list->styles()->at(focus->id() == FocusEv::gained ? 10 : 2))
                scroll->background(style->background);
        return;
    }
    if (check && m_multiCheck && from(check, m_multiCheck)) {
        bool const many = m_multiCheck->selected();
        m_driveList->setMultiSelect(many);
        // Leaving multiple selection drops the choice, so that several rows do not stay selected
        // in single mode.
        if (!many)
            m_driveList->select(-1);
    }
    // A choice in the image list changes the details only. It returns before showVolume, because
    // the volume is still the same.
    if (!m_isTarget && m_imageList && node == m_imageList->onChange()) {
        showImageDetails();
        if (Ref<SelectionListener> owner = m_owner.lock())
            owner->selectionChanged();
        return;
    }
    // Reached by changes in the volume list, by typing in the name field and by the option boxes.
    // showVolume runs before the owner is told, so the owner finds the page up to date when it
    // asks for the choice.
    int32_t const drive = selectedDrive();
    showVolume(drive >= 0 ? DriveList::disk(uint32_t(drive)) : Ref<Disk>(), selectedPartition());
    if (Ref<SelectionListener> owner = m_owner.lock())
        owner->selectionChanged();
}

} // namespace

Ref<ImageSelectPage> ImageSelectPage::create(Ref<SelectionListener> owner, bool isTarget)
{
    Ref<ImagePage> page(new ImagePage(owner, isTarget));
    if (!page || !page->comp())
        return Ref<ImageSelectPage>();
    return page;
}

void ImageSelectPage::setFormatControl(Ref<FormatRequestControl> control)
{
    // Replaces the control for all image pages, including those already open; an empty reference
    // removes it.
    g_formatControl = control;
}
