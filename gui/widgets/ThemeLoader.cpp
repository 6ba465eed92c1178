/*
 * Finds a theme library through an ini file and installs the theme it makes. Each step needs the
 * result of the one before, and a failed lookup or load returns before themeSet is reached.
 */
#include "gui/widgets/ThemeLoader.h"

#include "gui/widgets/ThemePlugin.h"
#include "gui/widgets/WidgetTheme.h"
#include "platform/osexec/Binary.h"
#include "runtime/inifile/IniFile.h"

void loadTheme(Ref<String> iniName)
{
    ThemeLibraryAccess const programLoader = { &Binary::load, &Binary::info };
    loadTheme(iniName, programLoader);
}

void loadTheme(Ref<String> iniName, ThemeLibraryAccess const& access)
{
    Ref<IniFile> ini = IniFile::create(iniName);
    if (!ini)
        return;
    Ref<String> path = ini->get(String::create("library"), String::create("file"));
    if (!path || path->length() == 0)
        return;
    if (!access.load(path))
        return;
    // Nothing checks the cast: the exported function must have exactly the signature of
    // ThemeCreate.
    auto create = reinterpret_cast<ThemeCreate>(access.symbol(path, String::create(themeCreateSymbol)));
    if (!create)
        return;
    // The library stays loaded for the life of the process.
    themeSet(create(iniName));
}
