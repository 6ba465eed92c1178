#pragma once

#include "gui/base/Comp.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"
#include "runtime/String.h"

// A short text shown in a small box below the pointer once the pointer has rested
// on a component for a second; it goes away when the pointer leaves. The program
// keeps it alive by holding its Ref.
class GUIWIDGETS_API ToolTip : public Object {
public:
    // Empty when memory is short.
    static Ref<ToolTip> create(Ref<Comp> target, Ref<String> text);
    ~ToolTip() override;
};
