/*
 * Turns the three ways to ask for a push button into one ButtonImpl::create call that differs only
 * in the theme passed.
 */
#include "gui/widgets/Button.h"

#include "gui/widgets/ButtonImpl.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/WidgetTheme.h"

Button::~Button() = default;

Ref<Button> Button::create()
{
    return ButtonImpl::create(themePart(GuiwidgetsTheme::pushButton));
}

Ref<Button> Button::create(Ref<CompTheme> theme)
{
    return ButtonImpl::create(theme ? theme : themePart(GuiwidgetsTheme::pushButton));
}

Ref<Button> Button::create(Ref<CompTheme> theme, bool plain)
{
    // Plain wins even when a theme is given with it.
    return ButtonImpl::create(plain ? Ref<CompTheme>() : theme);
}
