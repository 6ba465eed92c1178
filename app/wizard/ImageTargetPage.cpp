#include "app/dialogs/FontWidgets.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/AppResources.h"
#include "app/model/HostVolumeRows.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "app/wizard/ImageVolumePage.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "disk/DriveList.h"
#include "gui/base/Frame.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CharFilter.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t nameLength = 64;
// The colour of a label that warns: too little room, characters left out.
constexpr uint32_t hintColour = 0x800000;

// The characters an image name may hold: no blank, no full stop, nothing a file
// name of the image directory could not take. A refused character brings up the
// hint that says so.
class NameFilter : public Object, public CharFilter {
public:
    char filter(char chr) override
    {
        uint8_t const c = uint8_t(chr);
        bool const ok = c == 33 || (c >= 35 && c <= 41) || c == 45 || (c >= 48 && c <= 57) || (c >= 64 && c <= 90)
            || (c >= 94 && c <= 123) || c == 125 || c == 126 || c >= 128;
        if (!ok)
            showHint(true);
        return ok ? chr : 0;
    }

    void setHint(Ref<Label> const& hint) { m_hint = hint; }

    // The hint's line stays in place, empty while there is nothing to say.
    void showHint(bool shown)
    {
        if (m_hint)
            m_hint->text(shown ? TextCatalog::globalText(TextNo::nameCharsLeftOut) : String::create());
    }

private:
    Ref<Label> m_hint;
};

class AnyFilter : public Object, public CharFilter {
public:
    char filter(char chr) override { return chr; }
};

// The target page: beside the volumes the new image's name, its options, the
// space it needs and finds, and the button that formats volumes for images.
class TargetPage : public ImageTargetPage, public ImageVolumePage {
public:
    explicit TargetPage(Ref<SelectionListener> owner)
        : ImageVolumePage(owner)
    {
        start();
    }

    bool isValid() override;
    Ref<String> imageName() override { return m_nameField ? m_nameField->text() : String::create(); }
    void setFormatControl(Ref<FormatRequestControl> control) override { m_formatControl = control; }
    void setDriveInfo(Ref<DriveInfoExec> info) override { m_driveInfo = info; }
    bool checkTarget(Ref<BlockDev> source, uint32_t* code) override;
    bool plainImage() override { return m_plainCheck && m_plainCheck->selected(); }
    bool usedAreasOnly() override { return m_usedCheck && m_usedCheck->selected(); }
    void setEstimateSource(Ref<BlockDev> source) override;
    void resetTargetOptions() override;

private:
    void buildSide(Ref<Comp> const& column) override;
    bool fillsWidth() override { return false; }
    void buildBarStart(Ref<Comp> const& bar) override { addSeveralVolumesBox(bar); }
    void addPartitionNote(TextBuilder& line, Ref<Partition> const& partition) override;
    void addHostVolumeNote(TextBuilder& line, Ref<Disk> const& volume) override;
    void addLooseVolumeNote(TextBuilder& line, Ref<Disk> const& volume) override;
    bool rowUsable(int32_t drive, int32_t partition) override { return targetWritable(drive, partition); }
    void volumeShown(Ref<Disk> const& drive, Ref<Partition> const& volume, int32_t selected) override;
    void showFree() override;
    bool sideEvent(Ref<EventNode> const& node, Ref<Event> const& event) override;
    void askFormat();
    void showNeeded();
    uint64_t neededBlocks();

    Ref<FormatRequestControl> m_formatControl;
    Ref<InputFld> m_nameField;
    Ref<NameFilter> m_nameFilter = Ref<NameFilter>(new NameFilter());
    Ref<CharFilter> m_anyFilter = Ref<CharFilter>(new AnyFilter());
    Ref<String> m_savedName = String::create();
    bool m_nameEnabled = true;
    Ref<TextCheckButton> m_plainCheck;
    Ref<TextCheckButton> m_usedCheck;
    Ref<Label> m_neededLabel;
    Ref<Label> m_freeLabel;
    Ref<Button> m_formatButton;
    Ref<DriveInfoExec> m_driveInfo;
    uint64_t m_fullBlocks = 0;
    uint64_t m_usedBlocks = 0;
};

void TargetPage::buildSide(Ref<Comp> const& column)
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

void TargetPage::addPartitionNote(TextBuilder& line, Ref<Partition> const& partition)
{
    uint64_t free = 0;
    if (ImagingCopyTask::canStoreImages(partition, &free))
        line.add(" - ").add(sizeText(free)).add(" ").add(text(TextNo::free));
}

void TargetPage::addHostVolumeNote(TextBuilder& line, Ref<Disk> const& volume)
{
    line.add(" - ").add(sizeText(uint64_t(volume->hostDescNumber1()) * 2048)).add(" ").add(text(TextNo::free));
}

void TargetPage::addLooseVolumeNote(TextBuilder& line, Ref<Disk> const& volume)
{
    line.add(" - ")
        .add(sizeText(uint64_t(volume->hostDescNumber2()) * 2048))
        .add(" ")
        .add(text(TextNo::total))
        .add(" - ")
        .add(sizeText(uint64_t(volume->hostDescNumber1()) * 2048))
        .add(" ")
        .add(text(TextNo::free));
}

void TargetPage::volumeShown(Ref<Disk> const&, Ref<Partition> const& volume, int32_t)
{
    if (!m_nameField)
        return;
    // The host's volumes always take images: the host makes the directory.
    if (isHosted() || (volume && ImagingCopyTask::canStoreImages(volume, nullptr))) {
        if (!m_nameEnabled) {
            m_nameField->inputFilter(m_nameFilter);
            m_nameField->text(m_savedName);
        }
        m_nameEnabled = true;
        m_nameField->comp()->setEnabled(true);
    } else {
        if (m_nameEnabled)
            m_savedName = m_nameField->text();
        m_nameField->inputFilter(m_anyFilter);
        m_nameField->text(text(TextNo::cannotHoldImages));
        m_nameEnabled = false;
        m_nameField->comp()->setEnabled(false);
    }
}

uint64_t TargetPage::neededBlocks()
{
    return !plainImage() && usedAreasOnly() ? m_usedBlocks : m_fullBlocks;
}

void TargetPage::showNeeded()
{
    if (m_neededLabel)
        m_neededLabel->text(TextBuilder().add(text(TextNo::neededSpace)).add(sizeText(neededBlocks())).text());
}

void TargetPage::showFree()
{
    if (!m_freeLabel)
        return;
    uint64_t free = 0;
    int32_t const drive = selectedDrive();
    if (drive < 0 || !storesImages(drive, volumeOf(drive, selectedPartition()), &free))
        free = 0;
    m_freeLabel->text(TextBuilder().add(text(TextNo::freeSpaceLabel)).add(sizeText(free)).text());
    m_freeLabel->color(free < neededBlocks() ? hintColour : 0);
}

void TargetPage::setEstimateSource(Ref<BlockDev> source)
{
    m_fullBlocks = source ? source->blockCount() : 0;
    m_usedBlocks = m_driveInfo && m_driveInfo->isDone() ? m_driveInfo->estimate() : 0;
    showNeeded();
}

void TargetPage::resetTargetOptions()
{
    if (!m_driveList)
        return;
    // Setting a check box raises no event: each box's consequences are undone here.
    if (m_multiCheck)
        m_multiCheck->selected(false);
    m_driveList->setMultiSelect(false);
    if (m_plainCheck)
        m_plainCheck->selected(false);
    if (m_usedCheck) {
        m_usedCheck->selected(false);
        m_usedCheck->comp()->setEnabled(true);
    }
    m_driveList->select(-1);
    forgetShown();
    m_savedName = String::create();
    if (m_nameField) {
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

bool TargetPage::isValid()
{
    Ref<String> name = m_nameField ? m_nameField->text() : Ref<String>();
    return name && name->length() > 0 && name->at(0) != '<';
}

bool TargetPage::checkTarget(Ref<BlockDev> source, uint32_t* code)
{
    Ref<TList<int32_t>> const drives = selectedDrives();
    Ref<TList<int32_t>> const partitions = selectedPartitions();
    uint32_t const n = drives && partitions && partitions->count() == drives->count() ? drives->count() : 0;
    Ref<String> name = imageName();
    uint32_t failure = 0;
    for (uint32_t i = 0; i < n && !failure; ++i) {
        if (!DriveList::disk(uint32_t(drives->get(i)))) {
            failure = 1;
            break;
        }
        Ref<TList<Ref<ImageDescriptor>>> stored = imagesOn(drives->get(i),
                                                           volumeOf(drives->get(i), partitions->get(i)));
        for (uint32_t k = 0; stored && k < stored->count(); ++k)
            if (name && stored->get(k)->getName()->equals(name))
                failure = 0x1002;
    }
    for (uint32_t i = 0; i < n && !failure; ++i) {
        if (!DriveList::disk(uint32_t(drives->get(i)))) {
            failure = 1;
            break;
        }
        uint64_t free = 0;
        if (!storesImages(drives->get(i), volumeOf(drives->get(i), partitions->get(i)), &free)) {
            failure = 0x1004;
            break;
        }
        bool const usedOnly = !plainImage() && usedAreasOnly();
        if (usedOnly && !m_driveInfo)
            continue;
        uint64_t const needed = usedOnly ? m_usedBlocks : (source ? source->blockCount() : 0);
        if (needed > free)
            failure = 0x1001;
    }
    *code = failure;
    return failure == 0;
}

void TargetPage::askFormat()
{
    Ref<TList<int32_t>> const drives = selectedDrives();
    Ref<TList<int32_t>> const partitions = selectedPartitions();
    uint32_t const count = drives && partitions && partitions->count() == drives->count() ? drives->count() : 0;
    if (count > 0) {
        auto const* driveItems = reinterpret_cast<uint32_t const*>(drives->items());
        auto const* partitionItems = reinterpret_cast<uint32_t const*>(partitions->items());
        // The controller keeps the request for the format answer.
        if (m_formatControl)
            m_formatControl->setFormatRequest(driveItems, partitionItems, count);
        MessageBoxes::askFormatForImages(comp()->getFrame(), driveItems, partitionItems, count);
    } else {
        MessageBoxes::formatTargetMissing(comp()->getFrame());
    }
}

bool TargetPage::sideEvent(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<ButtonEv> click = ButtonEv::cast(event)) {
        if (m_formatButton && click->button() == Ref<ButtonInt>(m_formatButton) && click->id() == ButtonEv::clicked)
            askFormat();
        return true;
    }
    Ref<CheckButtonEv> check = CheckButtonEv::cast(event);
    if (check && from(check, m_plainCheck)) {
        bool const plain = m_plainCheck->selected();
        if (m_usedCheck) {
            if (plain)
                m_usedCheck->selected(false);
            m_usedCheck->comp()->setEnabled(!plain);
        }
        showNeeded();
        showFree();
    } else if (check && from(check, m_usedCheck)) {
        showNeeded();
        showFree();
    }
    return false;
}

} // namespace

Ref<ImageTargetPage> ImageTargetPage::create(Ref<SelectionListener> owner)
{
    Ref<TargetPage> page(new TargetPage(owner));
    if (!page || !page->comp())
        return Ref<ImageTargetPage>();
    return page;
}
