#include "gui/widgets/WidgetFont.h"

namespace {
// A plain pointer holding one count: a global Ref would need a destructor at exit.
Font* s_font = nullptr;
}

Ref<Font> fontGet()
{
    return Ref<Font>(s_font);
}

void fontSet(Ref<Font> const& font)
{
    Font* old = s_font;
    s_font = font.get();
    if (s_font)
        s_font->incRef();
    if (old)
        old->decRef();
}
