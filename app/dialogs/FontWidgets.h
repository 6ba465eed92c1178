#pragma once

#include "app/model/ResourceNames.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/widgets/Label.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Labels and check boxes in one of the application's fonts; the widget default
// font stays when that font could not be loaded.
Ref<Label> fontLabel(Ref<String> text, AppFont font, uint32_t colour);
Ref<TextCheckButton> fontCheckBox(Ref<String> text, AppFont font);
