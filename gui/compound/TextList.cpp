/*
 * Shows rows as text cells in a list field, with a parallel list of enabled flags; entry i of both
 * lists belongs to row i of the field, so inserting and deleting must keep the three in step. The
 * field holds the selection and asks this object, as its ListFldCheck, about changes to it; the
 * answers also recolour the rows concerned. Pointer and focus events from the field's component
 * recolour all rows. A row's look is the style table entry whose index is the OR of its state
 * bits.
 */
#include "gui/compound/TextList.h"

#include "gui/base/FocusEv.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/CompoundResources.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCell.h"
#include "gui/widgets/ListFld.h"
#include "runtime/TList.h"

namespace {

constexpr uint32_t selectedBit = CellStyleTable::selectedBit;
constexpr uint32_t enabledBit = CellStyleTable::enabledBit;
constexpr uint32_t hoverBit = CellStyleTable::hoverBit;
constexpr uint32_t focusBit = CellStyleTable::focusBit;

// Copies the styles by value, entry by entry, so that changing a colour in one table later leaves
// the other alone. Both tables must be non-null.
void copyStyles(Ref<CellStyleTable> const& to, Ref<CellStyleTable> const& from)
{
    for (uint32_t i = 0; i < CellStyleTable::size; ++i)
        *to->at(i) = *from->at(i);
}

class TextListImpl final : public TextList, public ListFldCheck, public EventHdlr {
public:
    explicit TextListImpl(bool multi)
        : m_multi(multi)
    {
        // Keeps the object alive while Refs to it are handed to the list field and the event nodes
        // during construction.
        lockRef();
        m_list = ListFld::create(0, multi);
        m_cells = TList<Ref<TextCell>>::create();
        m_enabled = TList<bool>::create();
        m_styles = CellStyleTable::create();
        // A throwaway cell, made just to read the default font that font() reports until setFont
        // is called.
        Ref<TextCell> const probe = TextCell::create();
        Ref<CellStyleTable> const defaults = defaultCellStyles();
        if (m_list && m_cells && m_enabled && m_styles && probe && defaults) {
            m_font = probe->font();
            copyStyles(m_styles, defaults);
            m_list->check(Ref<ListFldCheck>(this));
            Ref<Comp> const comp = m_list->comp();
            Ref<EventHdlr> const self(this);
            comp->onFocus()->ins(self);
            comp->onMouseEnter()->ins(self);
            comp->onMouseLeave()->ins(self);
            comp->onMouseMove()->ins(self);
            m_complete = true;
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    Ref<Comp> comp() override { return m_list->comp(); }
    uint32_t count() override { return m_list->count(); }

    void ins(uint32_t index, Ref<String> text) override
    {
        // An index equal to the count is allowed and appends the row.
        if (index > m_cells->count())
            return;
        Ref<TextCell> const cell = TextCell::create(text);
        if (!cell)
            return;
        // A new row starts enabled and unselected, with no pointer or focus bit.
        Ref<CellStyle> const style = m_styles->at(enabledBit);
        cell->setColor(style->color);
        cell->setBackground(style->background);
        cell->setFont(style->font);
        layoutOf(cell)->setInsets(2, 2, 2, 2);
        // The field gets the row last: a failure in either list returns before that, and the cell
        // is taken out again when its flag could not be stored, so the lists keep equal lengths.
        if (!m_cells->ins(index, cell))
            return;
        if (!m_enabled->ins(index, true)) {
            m_cells->del(index);
            return;
        }
        m_list->ins(index, cell);
    }

    void del(uint32_t index) override
    {
        if (index >= m_cells->count())
            return;
        m_cells->del(index);
        m_enabled->del(index);
        m_list->del(index);
    }

    void selectAt(int32_t x, int32_t y) override { m_list->selectAt(x, y); }
    void select(int32_t index) override { m_list->select(index); }
    void deselect(int32_t index) override { m_list->deselect(index); }
    int32_t selected() override { return m_list->selected(); }
    uint32_t* selection(uint32_t* count) override { return m_list->selection(count); }
    bool hoverSelect() override { return m_list->hoverSelect(); }
    void setHoverSelect(bool on) override { m_list->hoverSelect(on); }
    Ref<EventNode> onChange() override { return m_list->onChange(); }
    Ref<EventNode> onSecond() override { return m_list->onSecond(); }
    Ref<Font> font() override { return m_font; }

    void setFont(Ref<Font> font) override
    {
        m_font = font;
        for (uint32_t i = 0; i < m_cells->count(); ++i)
            m_cells->get(i)->setFont(font);
    }

    bool isEnabled(uint32_t row) override { return m_enabled->get(row); }

    void setEnabled(uint32_t row, bool enabled) override
    {
        if (row >= m_enabled->count())
            return;
        // The flag is replaced by taking it out and putting the new value in at the same index, so
        // later rows keep theirs. The selection is not touched: disabling a selected row gives it
        // the style at selectedBit alone.
        m_enabled->del(row);
        m_enabled->ins(row, enabled);
        if (m_cells->get(row))
            apply(row, (enabled ? enabledBit : 0) | (isSelected(row) ? selectedBit : 0), true);
    }

    uint32_t background() override { return m_list->background(); }
    void setBackground(uint32_t color) override { m_list->background(color); }

    Ref<CellStyleTable> styles() override
    {
        // The caller gets a table of its own, so edits to it reach the list just through
        // setStyles. The result is null when no table could be made.
        Ref<CellStyleTable> const copy = CellStyleTable::create();
        if (copy)
            copyStyles(copy, m_styles);
        return copy;
    }

    void setStyles(Ref<CellStyleTable> styles) override
    {
        if (styles)
            copyStyles(m_styles, styles);
    }

    bool multiSelect() override { return m_list->multiSelect(); }
    void setMultiSelect(bool multi) override
    {
        m_list->multiSelect(multi);
        // maySelect reads this copy to decide whether a new selection replaces the old one, so it
        // must change together with the field's mode.
        m_multi = multi;
    }
    uint32_t maxSelected() override { return m_list->maxSelected(); }
    void setMaxSelected(uint32_t most) override { m_list->maxSelected(most); }

    // ListFldCheck: disabled rows cannot be selected; the look follows the selection.
    bool maySelect(int32_t index) override
    {
        if (!hasRow(index) || !m_enabled->get(uint32_t(index)))
            return false;
        // The field still reports the old selection here, so the new state is passed to lookBits
        // instead of being read back. With enabled row 2 selected, the list focused and the
        // pointer on enabled row 5, selecting 5 gives row 2 enabledBit | focusBit and row 5 all
        // four bits. When the old and new row are the same, the second apply must come last or the
        // row would look unselected.
        if (!m_multi) {
            int32_t const current = m_list->selected();
            if (hasRow(current))
                apply(uint32_t(current), lookBits(uint32_t(current), false), true);
        }
        apply(uint32_t(index), lookBits(uint32_t(index), true), true);
        return true;
    }

    // Never refuses. The row is drawn unselected from the passed state, as the field may still
    // count it as selected; an index without a row changes nothing.
    bool mayDeselect(int32_t index) override
    {
        if (hasRow(index))
            apply(uint32_t(index), lookBits(uint32_t(index), false), true);
        return true;
    }

    bool mayMoveCursor(int32_t) override { return false; }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            int32_t const before = m_hoverRow;
            if (mouse->id() == MouseEv::entered || mouse->id() == MouseEv::move)
                m_hoverRow = m_list->indexAt(mouse->pos().x, mouse->pos().y);
            else if (mouse->id() == MouseEv::left)
                m_hoverRow = -1;
            // Moves within one row stop here, so the rows are restyled just when the pointer
            // reaches another row or leaves. Going from row 3 to row 4 updates both in a single
            // pass.
            if (m_hoverRow != before)
                restyleAll(focusBitNow());
        } else if (Ref<FocusEv> focus = FocusEv::cast(event)) {
            // The bit comes from the event and not from hasFocus(), so the look does not depend on
            // when the component updates its own focus state.
            restyleAll(focus->id() == FocusEv::gained ? focusBit : 0);
        }
    }

private:
    // Negative values are rejected before the cast, so the -1 that selected() gives for no
    // selection does not become a huge row number.
    bool hasRow(int32_t index)
    {
        return index >= 0 && uint32_t(index) < m_cells->count() && m_cells->get(uint32_t(index));
    }

    bool isSelected(uint32_t row) { return m_list->isSelected(int32_t(row)); }

    uint32_t focusBitNow() { return m_list->comp()->hasFocus() ? focusBit : 0; }

    // The row the list last saw under the pointer: the list hears the pointer
    // enter before its rows do, so their own hover state may lag behind.
    uint32_t pointerBit(uint32_t row) { return int32_t(row) == m_hoverRow ? hoverBit : 0; }

    // The look of a row shown selected or not, with its pointer and focus bits.
    uint32_t lookBits(uint32_t row, bool selected)
    {
        return (m_enabled->get(row) ? enabledBit : 0) | (selected ? selectedBit : 0) | pointerBit(row) | focusBitNow();
    }

    // The index is an OR of state bits used directly as the position in the style table. A missing
    // cell or style leaves the row as it is.
    void apply(uint32_t row, uint32_t index, bool withFont)
    {
        Ref<TextCell> const cell = m_cells->get(row);
        Ref<CellStyle> const style = m_styles->at(index);
        if (!cell || !style)
            return;
        cell->setColor(style->color);
        cell->setBackground(style->background);
        if (withFont)
            cell->setFont(style->font);
    }

    // Colours only: fonts change with the selection and the enabled flag alone.
    void restyleAll(uint32_t focus)
    {
        for (uint32_t row = 0; row < m_cells->count(); ++row) {
            uint32_t const bits = (isSelected(row) ? selectedBit : 0) | (m_enabled->get(row) ? enabledBit : 0)
                | pointerBit(row) | focus;
            apply(row, bits, false);
        }
    }

    Ref<ListFld> m_list;
    Ref<TList<Ref<TextCell>>> m_cells;
    Ref<TList<bool>> m_enabled;
    Ref<Font> m_font;
    Ref<CellStyleTable> m_styles;
    // Set to -1 until the pointer arrives and after it leaves, so pointerBit matches no row.
    int32_t m_hoverRow = -1;
    bool m_multi;
    // Set last in the constructor, once the parts exist and the handlers are in place; create()
    // returns null while it is false.
    bool m_complete = false;
};

}

TextList::~TextList() = default;

Ref<TextList> TextList::create()
{
    return create(false);
}

Ref<TextList> TextList::create(bool multi)
{
    Ref<TextListImpl> list(new TextListImpl(multi));
    if (!list || !list->isComplete())
        return Ref<TextList>();
    return list;
}
