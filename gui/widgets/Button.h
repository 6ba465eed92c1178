#pragma once

#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/CompTheme.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// The push button: a focusable component that follows the pointer and Space and
// raises pressed, released and clicked events, and its action event on each
// click. Its theme draws the face; content (a label, an image) is added as
// children of its component by the widget that composes it.
class GUIWIDGETS_API Button : public Object, public virtual ButtonInt {
public:
    // Drawn by the widget theme's push button part, asked for once here.
    static Ref<Button> create();
    // Drawn by that theme; an empty one means the widget theme's push button part.
    static Ref<Button> create(Ref<CompTheme> theme);
    // Plain: no theme at all, only the children show. Otherwise the theme as
    // given, even when empty.
    static Ref<Button> create(Ref<CompTheme> theme, bool plain);
    ~Button() override;
};
