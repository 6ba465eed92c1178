#include "app/wizard/SelectionSummary.h"
#include "app/model/CopyKinds.h"

#include "app/model/AppResources.h"
#include "gui/base/Comp.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Filler.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t captionTexts[4] = { TextNo::copyTypeHeading, TextNo::sourceCaption, TextNo::targetCaption,
                                       TextNo::optionsHeading };
constexpr uint32_t sourceRow = 2;
constexpr uint32_t targetRow = 3;
constexpr uint32_t optionsRow = 4;

Ref<String> notChosen()
{
    return TextCatalog::globalText(TextNo::notChosen);
}

Ref<Label> makeLabel(Ref<String> text, AppFont font)
{
    Ref<Label> label = Label::create(text ? text : String::create());
    if (label) {
        if (Ref<Font> loaded = appFont(font))
            label->font(loaded);
    }
    return label;
}

Ref<ImageField> makeIcon(Ref<Image> image)
{
    Ref<ImageField> icon = ImageField::create(image);
    if (icon)
        icon->fixedSize(Dim(16, 16));
    return icon;
}

} // namespace

Ref<SelectionSummary> SelectionSummary::create()
{
    Ref<SelectionSummary> summary(new SelectionSummary());
    if (!summary || !summary->build())
        return Ref<SelectionSummary>();
    return summary;
}

SelectionSummary::~SelectionSummary() = default;

Ref<Comp> SelectionSummary::comp()
{
    return m_box->comp();
}

bool SelectionSummary::build()
{
    m_box = Container::create(1, 0x306090, 0xFFFFFF, 12);
    m_table = Table::create(4, 5);
    if (!m_box || !m_table)
        return false;
    m_box->comp()->setLayout(HLayout::create());
    LayoutItem* box = layoutOf(m_box);
    box->setAlignment(Align::right, Align::top);
    box->setInsets(10, 4, 10, 4);
    // The panel spans the main window's width.
    box->setFill(true, false);
    m_table->comp()->setTransparent(true);
    layoutOf(m_table)->setExpand(true, false);

    for (uint32_t i = 0; i < steps; ++i) {
        uint32_t const row = i + 1;
        m_stepCaptions[i] = makeLabel(TextCatalog::globalText(captionTexts[i]), AppFont::bold);
        m_infoLines[i] = makeLabel(String::create(), AppFont::bold);
        if (!m_stepCaptions[i] || !m_infoLines[i])
            return false;
        m_infoLines[i]->color(0x06274E);
        m_table->ins(0, row, m_stepCaptions[i]);
        LayoutItem* caption = layoutOf(m_table->at(0, row));
        caption->setInsets(0, 0, 10, 0);
        caption->setAlignment(Align::left, Align::middle);
        showOne(row, Ref<Image>(), notChosen());
        if (Ref<Filler> filler = Filler::create(Filler::horizontal, Dim(10, 1)))
            m_table->ins(2, row, filler);
        m_table->ins(3, row, m_infoLines[i]);
    }
    m_box->comp()->ins(m_table);
    return true;
}

void SelectionSummary::clearCell(uint32_t row)
{
    Ref<ContainerInt> cell = m_table->at(1, row);
    while (cell->comp()->count() > 0)
        m_table->del(1, row, 0u);
    LayoutItem* item = layoutOf(cell);
    item->setAlignment(Align::left, Align::middle);
    item->setSpacing(4, 4);
    m_stepIcons[row - 1] = Ref<ImageField>();
    m_stepValues[row - 1] = Ref<Label>();
}

void SelectionSummary::addValue(uint32_t row, Ref<Image> image, Ref<String> text)
{
    Ref<ImageField> icon = makeIcon(image);
    Ref<Label> label = makeLabel(text, AppFont::normal);
    if (!icon || !label)
        return;
    label->ellipsis(true);
    m_table->ins(1, row, icon);
    m_table->ins(1, row, label);
    if (!m_stepIcons[row - 1]) {
        m_stepIcons[row - 1] = icon;
        m_stepValues[row - 1] = label;
    }
}

void SelectionSummary::showOne(uint32_t row, Ref<Image> icon, Ref<String> text)
{
    clearCell(row);
    addValue(row, icon, text);
}

void SelectionSummary::showPartition(uint32_t row, Ref<String> drive, Ref<String> partition)
{
    clearCell(row);
    addValue(row, appImage(AppImage::partition16), partition);
    addValue(row, appImage(AppImage::harddisk16), drive);
}

void SelectionSummary::showImageOn(uint32_t row, Ref<String> drive, Ref<String> partition, Ref<String> image)
{
    clearCell(row);
    addValue(row, appImage(AppImage::image16), image);
    addValue(row, appImage(AppImage::partition16), (partition ? partition : String::create())->append(' '));
    if (drive && drive->length() > 0)
        addValue(row, appImage(AppImage::harddisk16), drive);
}

Ref<String> SelectionSummary::copyTypeText(uint32_t sourceKind, uint32_t targetKind)
{
    if (sourceKind == SideKind::drive) {
        if (targetKind == SideKind::drive)
            return TextCatalog::globalText(TextNo::driveToDrive);
        if (targetKind == SideKind::partition)
            return TextCatalog::globalText(TextNo::driveToPartition);
        return TextCatalog::globalText(TextNo::copyTypeDriveImage);
    }
    if (sourceKind == SideKind::partition) {
        if (targetKind == SideKind::drive)
            return TextCatalog::globalText(TextNo::partitionToDrive);
        if (targetKind == SideKind::partition)
            return TextCatalog::globalText(TextNo::partitionToPartition);
        return TextCatalog::globalText(TextNo::copyTypePartitionImage);
    }
    if (targetKind == SideKind::drive)
        return TextCatalog::globalText(TextNo::copyTypeImageDrive);
    if (targetKind == SideKind::partition)
        return TextCatalog::globalText(TextNo::copyTypeImagePartition);
    return TextCatalog::globalText(TextNo::copyTypeImageImage);
}

void SelectionSummary::showCopyType(uint32_t sourceKind, uint32_t targetKind)
{
    if (m_stepValues[0])
        m_stepValues[0]->text(copyTypeText(sourceKind, targetKind));
}

void SelectionSummary::clearCopyType()
{
    if (m_stepValues[0])
        m_stepValues[0]->text(notChosen());
}

void SelectionSummary::showSourceImageOn(Ref<String> drive, Ref<String> partition, Ref<String> image)
{
    showImageOn(sourceRow, drive, partition, image);
}

void SelectionSummary::showSourcePartition(Ref<String> drive, Ref<String> partition)
{
    showPartition(sourceRow, drive, partition);
}

void SelectionSummary::showSourceDrive(Ref<String> drive)
{
    showOne(sourceRow, appImage(AppImage::harddisk16), drive);
}

void SelectionSummary::clearSource()
{
    showOne(sourceRow, Ref<Image>(), notChosen());
}

void SelectionSummary::showSourceImage(Ref<String> image)
{
    showOne(sourceRow, appImage(AppImage::image16), image);
}

void SelectionSummary::showTargetImageOn(Ref<String> drive, Ref<String> partition, Ref<String> image)
{
    showImageOn(targetRow, drive, partition, image);
}

void SelectionSummary::showTargetPartition(Ref<String> drive, Ref<String> partition)
{
    showPartition(targetRow, drive, partition);
}

void SelectionSummary::showTargetDrive(Ref<String> drive)
{
    showOne(targetRow, appImage(AppImage::harddisk16), drive);
}

void SelectionSummary::clearTarget()
{
    showOne(targetRow, Ref<Image>(), notChosen());
}

void SelectionSummary::showTargetImage(Ref<String> image)
{
    showOne(targetRow, appImage(AppImage::image16), image);
}

void SelectionSummary::clearOptions()
{
    if (m_stepIcons[optionsRow - 1])
        m_stepIcons[optionsRow - 1]->image(Ref<Image>());
    if (m_stepValues[optionsRow - 1])
        m_stepValues[optionsRow - 1]->text(notChosen());
}

void SelectionSummary::showOptions(Ref<String> text)
{
    if (m_stepIcons[optionsRow - 1])
        m_stepIcons[optionsRow - 1]->image(appImage(AppImage::optionsIcon));
    if (m_stepValues[optionsRow - 1]) {
        m_stepValues[optionsRow - 1]->text(text ? text : String::create());
        m_stepValues[optionsRow - 1]->ellipsis(true);
    }
}

void SelectionSummary::highlightStep(uint32_t step)
{
    for (uint32_t i = 0; i < steps; ++i)
        m_stepCaptions[i]->color(i == step ? 0xFFFFFF : 0);
}

void SelectionSummary::setInfo(uint32_t line, Ref<String> text)
{
    if (line < steps)
        m_infoLines[line]->text(text ? text : String::create());
}
