#pragma once

#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"

// The arrow button beside a drop-down list or field that opens its list: a
// button drawn by the theme's drop-down arrow part.
class GUIWIDGETS_API DropDown {
public:
    // A new button on each call; empty when memory is short.
    static Ref<ButtonInt> create();
};
