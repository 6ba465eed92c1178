#pragma once

#include "gui/base/Comp.h"
#include "gui/compound/GuicompoundApi.h"
#include "gui/compound/Menu.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A row of menu titles in a bordered silver box. The title under the pointer is
// highlighted and opens its menu below it.
class GUICOMPOUND_API Menubar : public Object {
public:
    static Ref<Menubar> create();
    ~Menubar() override;

    virtual void ins(uint32_t index, Ref<String> title, Ref<Menu> menu) = 0;
    virtual void del(uint32_t index) = 0;
    // The component to place in a window.
    virtual Ref<Comp> comp() = 0;
    virtual uint32_t count() = 0;

protected:
    Menubar() = default;
};
