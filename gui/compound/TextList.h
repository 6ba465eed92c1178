#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/GuicompoundApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A list of text rows with a selection: a list field of text cells, each row
// with an enabled flag (disabled rows cannot be selected) and coloured by one of
// 16 cell styles chosen by its state (selected, enabled, under the pointer, list
// focused). Row indices outside the list are ignored.
class GUICOMPOUND_API TextList : public Object, public virtual ContainerInt {
public:
    // Single selection.
    static Ref<TextList> create();
    static Ref<TextList> create(bool multi);
    ~TextList() override;

    virtual uint32_t count() = 0;
    virtual void ins(uint32_t index, Ref<String> text) = 0;
    virtual void del(uint32_t index) = 0;
    virtual void selectAt(int32_t x, int32_t y) = 0;
    virtual void select(int32_t index) = 0;
    virtual void deselect(int32_t index) = 0;
    // -1 when nothing is selected.
    virtual int32_t selected() = 0;
    // The selected indices (freed with Heap::free); null and a count of 0 when none.
    virtual uint32_t* selection(uint32_t* count) = 0;
    virtual bool hoverSelect() = 0;
    virtual void setHoverSelect(bool on) = 0;
    // Fires a ListFldEv after each selection change.
    virtual Ref<EventNode> onChange() = 0;
    // Always empty.
    virtual Ref<EventNode> onSecond() = 0;
    virtual Ref<Font> font() = 0;
    // Given to every row.
    virtual void setFont(Ref<Font> font) = 0;
    virtual bool isEnabled(uint32_t row) = 0;
    virtual void setEnabled(uint32_t row, bool enabled) = 0;
    virtual uint32_t background() = 0;
    virtual void setBackground(uint32_t color) = 0;
    // A copy of the list's styles.
    virtual Ref<CellStyleTable> styles() = 0;
    // Copied in; rows take the new look at their next restyle.
    virtual void setStyles(Ref<CellStyleTable> styles) = 0;
    virtual bool multiSelect() = 0;
    virtual void setMultiSelect(bool multi) = 0;
    virtual uint32_t maxSelected() = 0;
    virtual void setMaxSelected(uint32_t most) = 0;

protected:
    TextList() = default;
};
