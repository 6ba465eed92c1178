#include "gui/widgets/GuiwidgetsEntry.h"

#include "gui/widgets/ThemeLoader.h"
#include "gui/widgets/WidgetFont.h"
#include "platform/osfontfile/WinFont.h"
#include "runtime/Debug.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/textio/StdIO.h"

namespace {

void setUp()
{
    fontSet(WinFont::create(String::create("default.fnt")));
    Ref<String> themeIni;
    if (Ref<IniFile> windowIni = IniFile::create(String::create("window.ini")))
        themeIni = windowIni->get(String::create("theme"), String::create("client"));
    loadTheme(themeIni);
}

}

bool guiwidgetsEntry(void*, uint32_t reason, void*)
{
    StdIO::stdOut(Debug::out());
    if (reason == 0)
        return true;
    setUp();
    return true;
}
