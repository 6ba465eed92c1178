#pragma once

#include "gui/widgets/CompTheme.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "runtime/Ref.h"

#include <cstdint>

// The process's widget theme, set once by the theme loader while the library
// starts; empty when no plug-in could be loaded.
GUIWIDGETS_API Ref<GuiwidgetsTheme> themeGet();
GUIWIDGETS_API void themeSet(Ref<GuiwidgetsTheme> const& theme);

// The widget theme's part of that identifier, asked afresh on each call; empty
// when there is no theme. Widgets draw nothing and measure 0 for an empty part.
GUIWIDGETS_API Ref<CompTheme> themePart(uint32_t id);
// The natural size of that part; (0, 0) when there is no such part.
GUIWIDGETS_API Dim themePartSize(uint32_t id);
// Paints that part over a whole component of that size: the state's size
// becomes it and its position and offset (0, 0). Nothing when there is no part.
GUIWIDGETS_API void themePaintWhole(uint32_t id, Ref<DrawSurface> const& surface, Ref<ThemeState> const& state,
                                    Dim size);
