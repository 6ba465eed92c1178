#include "gui/widgets/WidgetTheme.h"

namespace {
// A plain pointer holding one count: a global Ref would need a destructor at exit.
GuiwidgetsTheme* s_theme = nullptr;
}

Ref<GuiwidgetsTheme> themeGet()
{
    return Ref<GuiwidgetsTheme>(s_theme);
}

void themeSet(Ref<GuiwidgetsTheme> const& theme)
{
    GuiwidgetsTheme* old = s_theme;
    s_theme = theme.get();
    if (s_theme)
        s_theme->incRef();
    if (old)
        old->decRef();
}

Ref<CompTheme> themePart(uint32_t id)
{
    Ref<GuiwidgetsTheme> theme = themeGet();
    if (!theme)
        return Ref<CompTheme>();
    return theme->part(id);
}

Dim themePartSize(uint32_t id)
{
    Ref<CompTheme> part = themePart(id);
    return part ? part->size() : Dim(0, 0);
}

void themePaintWhole(uint32_t id, Ref<DrawSurface> const& surface, Ref<ThemeState> const& state, Dim size)
{
    state->size = size;
    state->pos = Point(0, 0);
    state->offset = Point(0, 0);
    if (Ref<CompTheme> part = themePart(id))
        part->paint(surface, state);
}
