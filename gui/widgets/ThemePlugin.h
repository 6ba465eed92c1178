#pragma once

#include "gui/widgets/GuiwidgetsTheme.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// What a theme plug-in library exports: a free function
//     Ref<GuiwidgetsTheme> create(Ref<String> iniName)
// given the name of the theme ini file that named the library, found by its
// decorated export name.
using ThemeCreate = Ref<GuiwidgetsTheme> (*)(Ref<String> iniName);
constexpr char themeCreateSymbol[] = "_Z6create3RefI6StringE";
