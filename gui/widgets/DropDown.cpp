#include "gui/widgets/DropDown.h"

#include "gui/widgets/ThemableButton.h"

namespace {

constexpr uint32_t arrowPart = 21;

}

Ref<ButtonInt> DropDown::create()
{
    Ref<ThemableButton> arrow = ThemableButton::create(arrowPart);
    // The arrow takes the focus and Space like any push button.
    if (arrow)
        arrow->comp()->setFocusable(true);
    return arrow;
}
