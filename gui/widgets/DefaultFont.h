#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Ref.h"

// The font that text widgets start with, set once while the library starts;
// empty when none could be loaded (such widgets then measure 0 and draw no text).
GUIWIDGETS_API Ref<Font> defaultFont();
GUIWIDGETS_API void defaultFontSet(Ref<Font> const& font);
