/*
 * Declares the working list field, which is its own painter and event handler on the component it
 * owns. Simple properties are answered here from the fields, while changes to the selection or
 * cursor pass through the private methods that consult the check object. The selection lives in
 * one of two places depending on m_multi, so code that reads or changes it must look at that flag
 * first.
 */
#pragma once

#include "gui/base/Comp.h"
#include "gui/base/CompPainter.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ListFld.h"
#include "runtime/WeakRef.h"

class ListFldImpl : public ListFld, public CompPainter, public EventHdlr {
public:
    ListFldImpl(uint32_t orientation, bool multi);
    ~ListFldImpl() override;
    // Tested right after construction; the other methods use both objects without testing them.
    bool isComplete() { return m_comp && m_onChange; }

    // ContainerInt
    Ref<Comp> comp() override { return m_comp; }

    // ListFld
    void check(Ref<ListFldCheck> const& check) override { m_check = check; }
    void ins(uint32_t index, Ref<ContainerInt> const& item) override;
    void del(uint32_t index) override;
    uint32_t count() override { return m_comp->count(); }
    void selectAt(int32_t x, int32_t y) override;
    void spare(int32_t, int32_t) override {}
    int32_t indexAt(int32_t x, int32_t y) override;
    void select(int32_t index) override;
    // The result is dropped, so a caller learns of a refusal only by asking isSelected.
    void deselect(int32_t index) override { deselectItem(index); }
    bool isItemSelected(int32_t index) override { return isSelected(index); }
    int32_t selected() override;
    uint32_t* selection(uint32_t* count) override;
    bool isSelected(int32_t index) override;
    int32_t cursor() override { return m_cursor; }
    void cursor(int32_t index) override { moveCursor(index); }
    Ref<EventNode> onChange() override { return m_onChange; }
    Ref<EventNode> onSecond() override { return Ref<EventNode>(); }
    bool hoverSelect() override { return m_hoverSelect; }
    void hoverSelect(bool on) override { m_hoverSelect = on; }
    bool leaveDeselects() override { return m_leaveDeselects; }
    void leaveDeselects(bool on) override { m_leaveDeselects = on; }
    uint32_t background() override { return m_background; }
    void background(uint32_t colour) override;
    bool multiSelect() override { return m_multi; }
    void multiSelect(bool multi) override;
    uint32_t maxSelected() override { return m_maxSelected; }
    void maxSelected(uint32_t max) override;

    // CompPainter
    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    // EventHdlr
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    // The internal changes: each asks the check object and reports whether it happened.
    bool selectItem(int32_t index);
    bool deselectItem(int32_t index);
    bool moveCursor(int32_t index);
    void changed();
    void bringIntoView(int32_t index);
    // Tries from, from + dir, ... within the items until a selection (or a cursor
    // move in multiple mode) happens, then brings that item into view.
    void moveFrom(int32_t from, int32_t dir);
    void key(uint32_t code);

    // The multiple selection's array.
    int32_t findInArray(int32_t index);
    bool addToArray(int32_t index);
    void removeFromArray(uint32_t at);

    Ref<Comp> m_comp;
    // Locked anew for each change, so once the owner lets the check object go, changes are allowed
    // again without events.
    WeakRef<ListFldCheck> m_check;
    uint32_t m_orientation;
    bool m_hoverSelect = false;
    bool m_leaveDeselects = false;
    Ref<EventNode> m_onChange;
    uint32_t m_background = 0xFFFFFF;
    // Switch it only through multiSelect, which carries the selection over between m_selected and
    // the array.
    bool m_multi;
    // Holds the selection in single mode only, with -1 for none.
    int32_t m_selected = -1;
    // Limits multiple mode only; the default of all bits set leaves the array's memory as the
    // practical bound.
    uint32_t m_maxSelected = 0xFFFFFFFFu;
    // Moved by the arrow keys in multiple mode; -1 until it is first set.
    int32_t m_cursor = -1;
    // Owned by the list and freed in the destructor. Only the first m_selectionCount of its
    // m_selectionCapacity entries are valid, in no sorted order and without duplicates.
    uint32_t* m_selection = nullptr;
    uint32_t m_selectionCount = 0;
    uint32_t m_selectionCapacity = 0;
};
