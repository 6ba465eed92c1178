#include "gui/theme/FlatTheme.h"
#include "runtime/Export.h"

// The plug-in's one export, found by the widget library under its decorated
// name (themeCreateSymbol): the theme of the ini file that named this library.
KORVANE_DLL_EXPORT Ref<GuiwidgetsTheme> create(Ref<String> iniName);

Ref<GuiwidgetsTheme> create(Ref<String> iniName)
{
    return FlatTheme::create(iniName);
}
