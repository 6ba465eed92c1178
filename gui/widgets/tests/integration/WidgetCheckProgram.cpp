// widgetcheck.exe: a program of the booted system that links the widget
// library. By the time it runs, the library's entry has loaded the default font
// and the theme plug-in named by "window.ini"; the program checks what it finds.
#include "gui/base/CompImpl.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/WidgetTheme.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("widgetcheck");
    Ref<Font> const font = fontGet();
    checks.check(font && font->height() > 0, "default font loaded");
    Ref<GuiwidgetsTheme> const theme = themeGet();
    checks.check(bool(theme), "theme plug-in loaded");
    if (!theme)
        return checks.finish();
    checks.check(checks.same(theme->iniFile(), "flattheme.ini"), "the plug-in got the theme ini's name");
    checks.check(theme->parts() == 22, "the theme has 22 parts");
    // The theme ini's colours and the plug-in's sizes reach the widgets.
    Ref<CompTheme> const push = theme->part(GuiwidgetsTheme::pushButton);
    checks.check(push && push->size().width > 0 && push->size().height > 0, "the push button part has a size");
    Ref<Button> const button = Button::create();
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    if (button)
        CompImpl::of(button)->insets(&left, &top, &right, &bottom);
    int32_t themeLeft = 0, themeRight = 0, themeTop = 0, themeBottom = 0;
    if (push)
        push->insets(themeLeft, themeRight, themeTop, themeBottom);
    checks.check(button && left == themeLeft && top == themeTop && right == themeRight && bottom == themeBottom
                     && left > 0,
                 "a button takes the theme's borders");
    return checks.finish();
}
