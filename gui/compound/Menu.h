#pragma once

#include "gui/base/Comp.h"
#include "gui/compound/GuicompoundApi.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A pop-up menu of text rows and separators. The row under the pointer is
// highlighted and opens its sub-menu to its right; releasing the primary button
// over the menu closes it. Attached to a component, a press of button 1 there
// opens it at the press point.
class GUICOMPOUND_API Menu : public Object {
public:
    static Ref<Menu> create();
    ~Menu() override;

    virtual void insSeparator(uint32_t index) = 0;
    virtual bool isEnabled(uint32_t index) = 0;
    virtual void setEnabled(uint32_t index, bool enabled) = 0;
    // An empty Ref clears the row's sub-menu.
    virtual void setSubmenu(uint32_t index, Ref<Menu> menu) = 0;
    virtual void attach(Ref<Comp> comp) = 0;
    virtual void ins(uint32_t index, Ref<String> text) = 0;
    virtual void del(uint32_t index) = 0;
    virtual uint32_t count() = 0;
    // Opens below the screen point (above it when there is no room); an open menu stays.
    virtual void open(int32_t x, int32_t y) = 0;
    virtual void close() = 0;

protected:
    Menu() = default;
};
