#include "gui/widgets/DefaultFont.h"

namespace {
// A plain pointer holding one count: a global Ref would need a destructor at exit.
Font* s_font = nullptr;
}

Ref<Font> defaultFont() { return Ref<Font>(s_font); }

void defaultFontSet(Ref<Font> const& font)
{
    Font* old = s_font;
    s_font = font.get();
    if (s_font)
        s_font->incRef();
    if (old)
        old->decRef();
}
