/*
 * Builds a framed box with a title above a two-column table of labels, captions on the left and
 * values on the right. The constructor creates the row labels without text and keeps them in two
 * lists indexed by the caller's row number. The setters look a label up there and change it in
 * place, so the layout is built once and only texts change later. A row for which the list gives
 * no label is skipped.
 */
#include "app/wizard/DriveInfoTable.h"
#include "app/wizard/CaptionGap.h"

#include "app/dialogs/FontWidgets.h"
#include "app/model/AppResources.h"
#include "gui/base/Comp.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/Table.h"
#include "platform/oslayout/VLayout.h"

namespace {

constexpr uint32_t frameColour = 0x306090;
constexpr uint32_t valueColour = 0xCEE7FF;

}

DriveInfoTable::DriveInfoTable(Ref<String> title, uint32_t rows, uint32_t width)
    : m_box(Container::create(1, frameColour, 0, 15))
    , m_captions(LabelList::create())
    , m_values(LabelList::create())
{
    Ref<Comp> box = m_box->comp();
    box->setLayout(VLayout::create());
    layoutOf(box)->setInsets(8, 8, 8, 8);

    // The table has one row more than asked for, and its row 0 gets no labels. The caller's row 0
    // sits in table row 1: with rows = 2 the labels fill table rows 1 and 2.
    Ref<Table> table = Table::create(2, rows + 1);
    table->comp()->setTransparent(true);
    m_title = fontLabel(title, AppFont::bold, 0);
    for (uint32_t row = 1; row <= rows; ++row) {
        Ref<Label> caption = fontLabel(Ref<String>(), AppFont::normal, 0);
        layoutOf(caption)->setMargins(0, 0, captionGap, 0);
        table->ins(0, row, caption);
        m_captions->ins(m_captions->count(), caption);
        Ref<Label> value = fontLabel(Ref<String>(), AppFont::normal, valueColour);
        value->ellipsis(true);
        layoutOf(value)->setMargins(4, 0, 4, 0);
        table->ins(1, row, value);
        m_values->ins(m_values->count(), value);
    }
    box->ins(m_title);
    box->ins(table);
    // One pixel high and width pixels wide, this keeps the box from shrinking when all its texts
    // are short.
    box->ins(Filler::create(Filler::vertical, Dim(width, 1)));
}

DriveInfoTable::~DriveInfoTable() = default;

Ref<Comp> DriveInfoTable::comp()
{
    return m_box->comp();
}

void DriveInfoTable::setCaptionEllipsis(uint32_t row, bool ellipsis)
{
    if (Ref<Label> caption = m_captions->get(row))
        caption->ellipsis(ellipsis);
}

void DriveInfoTable::setValueEllipsis(uint32_t row, bool ellipsis)
{
    if (Ref<Label> value = m_values->get(row))
        value->ellipsis(ellipsis);
}

void DriveInfoTable::setTitleEllipsis(bool ellipsis)
{
    m_title->ellipsis(ellipsis);
}

void DriveInfoTable::setTitle(Ref<String> title)
{
    m_title->text(title);
}

void DriveInfoTable::setCaption(uint32_t row, Ref<String> caption)
{
    if (Ref<Label> label = m_captions->get(row))
        label->text(caption);
}

void DriveInfoTable::setValue(uint32_t row, Ref<String> value)
{
    if (Ref<Label> label = m_values->get(row))
        label->text(value);
}
