#include "app/dialogs/FontWidgets.h"
#include "app/model/AppResources.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "app/wizard/DriveInfoTable.h"
#include "app/wizard/ImageVolumePage.h"
#include "disk/DriveList.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Spacer.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

// The width of the images' column.
constexpr uint32_t sideWidth = 260;

// Two digits, with a leading "0" below 10.
void twoDigits(TextBuilder& out, uint32_t n)
{
    if (n < 10)
        out.add('0');
    out.add(groupedNumber(n));
}

void dateText(TextBuilder& out, uint32_t const* date)
{
    out.add(::dateText(date[0], date[1], date[2]));
}

Ref<String> imageRowText(Ref<ImageDescriptor> const& image)
{
    uint32_t date[6] = {};
    image->getDate(date);
    TextBuilder row;
    row.add(image->getName()).add(" - ");
    dateText(row, date);
    row.add(" - ").add(sizeText(image->getSourceSize()));
    uint64_t const unreadable = image->getUnreadableBlocks();
    if (unreadable != 0)
        row.add(" - ")
            .add(groupedNumber(unreadable > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(unreadable)))
            .add(TextCatalog::globalText(TextNo::imageUnreadableBlocks));
    return row.text();
}

// The source page: beside the volumes the images on the chosen one and the
// details of the chosen image.
class SourcePage : public ImageSourcePage, public ImageVolumePage {
public:
    explicit SourcePage(Ref<SelectionListener> owner)
        : ImageVolumePage(owner)
    {
        start();
    }

    bool isValid() override;
    Ref<String> imageName() override;
    Ref<ImageDescriptor> selectedImage() override;

private:
    void buildSide(Ref<Comp> const& column) override;
    bool fillsWidth() override { return true; }
    void volumeShown(Ref<Disk> const& drive, Ref<Partition> const& volume, int32_t selected) override;
    bool sideEvent(Ref<EventNode> const& node, Ref<Event> const& event) override;
    void showImageDetails();
    void clearImageDetails();

    Ref<TextList> m_imageList;
    Ref<ScrollView> m_imageScroll;
    Ref<TList<Ref<ImageDescriptor>>> m_images;
    Ref<DriveInfoTable> m_infoTable;
};

void SourcePage::buildSide(Ref<Comp> const& column)
{
    column->ins(fontLabel(text(TextNo::imagesOnVolume), AppFont::bold, 0));
    m_imageList = TextList::create();
    if (!m_imageList)
        return;
    // The column keeps its width: long image rows are cut, the chosen image's
    // details stand below.
    m_imageScroll = scrolled(m_imageList, true);
    if (m_imageScroll)
        column->ins(m_imageScroll);
    m_imageList->ins(0, text(TextNo::chooseVolume));
    m_imageList->setEnabled(0, false);
    m_imageList->onChange()->ins(Ref<EventHdlr>(this));
    m_infoTable = Ref<DriveInfoTable>(new DriveInfoTable(text(TextNo::imageInfoTitle), 2, 150));
    if (m_infoTable) {
        m_infoTable->setTitleEllipsis(true);
        m_infoTable->setCaption(0, TextBuilder().add(text(TextNo::imageDate)).add(":").text());
        m_infoTable->setCaption(1, TextBuilder().add(text(TextNo::imageSize)).add(":").text());
        column->ins(m_infoTable);
    }
    column->ins(Spacer::create(Dim(sideWidth, 1)));
}

void SourcePage::volumeShown(Ref<Disk> const& drive, Ref<Partition> const& volume, int32_t selected)
{
    if (!m_imageList)
        return;
    while (m_imageList->count())
        m_imageList->del(0);
    bool const host = isHosted();
    // The drive of a host volume: the one the page was asked to show.
    int32_t const shown = host ? int32_t(DriveList::indexOf(drive)) : selected;
    m_images = host || (volume && !volume->isSynthetic()) ? imagesOn(shown, volume)
                                                          : TList<Ref<ImageDescriptor>>::create();
    uint32_t const count = m_images ? m_images->count() : 0;
    for (uint32_t i = 0; i < count; ++i)
        m_imageList->ins(i, imageRowText(m_images->get(i)));
    if (count == 0) {
        m_imageList->ins(0, text(TextNo::noImages));
        m_imageList->setEnabled(0, false);
        clearImageDetails();
    }
}

void SourcePage::showImageDetails()
{
    Ref<ImageDescriptor> image = selectedImage();
    if (!image || !m_infoTable)
        return;
    TextBuilder title;
    title.add(text(TextNo::imageCaption)).add(" '").add(image->getName()).add("' (");
    if (image->getKind() == ImageKind::Disk)
        title.add(text(TextNo::imageKindDrive)).add(", ");
    else if (image->getKind() == ImageKind::Volume)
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

void SourcePage::clearImageDetails()
{
    if (!m_infoTable)
        return;
    m_infoTable->setValue(0, String::create());
    m_infoTable->setValue(1, String::create());
    m_infoTable->setTitle(text(TextNo::imageInfoTitle));
}

bool SourcePage::isValid()
{
    if (!m_imageList)
        return false;
    int32_t const row = m_imageList->selected();
    return row >= 0 && m_imageList->isEnabled(uint32_t(row)) && m_images && uint32_t(row) < m_images->count();
}

Ref<ImageDescriptor> SourcePage::selectedImage()
{
    if (!m_imageList || !m_images)
        return Ref<ImageDescriptor>();
    int32_t const row = m_imageList->selected();
    return row >= 0 ? m_images->get(uint32_t(row)) : Ref<ImageDescriptor>();
}

Ref<String> SourcePage::imageName()
{
    Ref<ImageDescriptor> image = selectedImage();
    return image ? image->getName() : String::create();
}

bool SourcePage::sideEvent(Ref<EventNode> const& node, Ref<Event> const& event)
{
    if (!m_imageList)
        return false;
    if (Ref<FocusEv> focus = FocusEv::cast(event)) {
        if (node != m_imageList->comp()->onFocus())
            return false;
        showFocus(m_imageList, m_imageScroll, focus);
        return true;
    }
    if (node != m_imageList->onChange())
        return false;
    showImageDetails();
    tellOwner();
    return true;
}

} // namespace

Ref<ImageSourcePage> ImageSourcePage::create(Ref<SelectionListener> owner)
{
    Ref<SourcePage> page(new SourcePage(owner));
    if (!page || !page->comp())
        return Ref<ImageSourcePage>();
    return page;
}
