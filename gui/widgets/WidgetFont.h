#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Ref.h"

// The default widget font, loaded once while the library starts; empty when
// "default.fnt" could not be read. Text widgets start with it.
GUIWIDGETS_API Ref<Font> fontGet();
GUIWIDGETS_API void fontSet(Ref<Font> const& font);
