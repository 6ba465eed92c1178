#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/ListFldCheck.h"
#include "runtime/Object.h"

#include <cstdint>

// A list of item widgets, laid out one below the other (or side by side), with a
// single selection or a multiple selection moved by a cursor. The items draw
// themselves; the list draws only its background.
class GUIWIDGETS_API ListFld : public Object, public virtual ContainerInt {
public:
    enum : uint32_t { vertical = 0, horizontal = 1 };
    static uint32_t const noFill = 0xFFFFFFFFu;

    // Vertical, single selection.
    static Ref<ListFld> create();
    // orientation 1: items side by side; any other value: one below the other.
    static Ref<ListFld> create(uint32_t orientation);
    static Ref<ListFld> create(uint32_t orientation, bool multi);
    ~ListFld() override;

    // An empty Ref removes the check object.
    virtual void check(Ref<ListFldCheck> const& check) = 0;
    virtual void ins(uint32_t index, Ref<ContainerInt> const& item) = 0;
    virtual void del(uint32_t index) = 0;
    virtual uint32_t count() = 0;
    // Selects the item at that point of the list and brings it into view.
    virtual void selectAt(int32_t x, int32_t y) = 0;
    // Does nothing; keeps the place of an operation other images count on.
    virtual void spare(int32_t a, int32_t b) = 0;
    // The item under that point; -1 for none.
    virtual int32_t indexAt(int32_t x, int32_t y) = 0;
    // -1 clears the selection.
    virtual void select(int32_t index) = 0;
    virtual void deselect(int32_t index) = 0;
    // The same as isSelected.
    virtual bool isItemSelected(int32_t index) = 0;
    // The selected index, or the first of a multiple selection; -1 for none.
    virtual int32_t selected() = 0;
    // A new array of the selected indices (the caller frees it with Heap::free);
    // null and a count of 0 when nothing is selected in single mode.
    virtual uint32_t* selection(uint32_t* count) = 0;
    virtual bool isSelected(int32_t index) = 0;
    virtual int32_t cursor() = 0;
    virtual void cursor(int32_t index) = 0;
    // Fires a ListFldEv after each change while a check object is installed.
    virtual Ref<EventNode> onChange() = 0;
    // A channel that is never made: always empty.
    virtual Ref<EventNode> onSecond() = 0;
    virtual bool hoverSelect() = 0;
    virtual void hoverSelect(bool on) = 0;
    virtual bool leaveDeselects() = 0;
    virtual void leaveDeselects(bool on) = 0;
    // noFill (all bits set) draws no background.
    virtual uint32_t background() = 0;
    virtual void background(uint32_t colour) = 0;
    virtual bool multiSelect() = 0;
    virtual void multiSelect(bool multi) = 0;
    virtual uint32_t maxSelected() = 0;
    virtual void maxSelected(uint32_t max) = 0;

protected:
    ListFld() = default;
};
