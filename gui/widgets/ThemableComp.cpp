/*
 * Draws one theme part in the state handed to it and takes its size from that part. create builds
 * the component and then copies in the owner's state. paint reads only this private copy, so a
 * change in the owner's record shows only after another setState and a repaint.
 */
#include "gui/widgets/ThemableComp.h"

#include "gui/base/CompImpl.h"
#include "gui/widgets/KeptString.h"
#include "gui/widgets/WidgetTheme.h"

namespace {
// The component name of every mark, made once and kept.
String* s_name = nullptr;
}

ThemableComp::ThemableComp(uint32_t part)
    : m_part(part)
{
    lockRef();
    m_comp = Comp::create();
    m_state = Ref<ThemeState>(new ThemeState());
    if (m_comp) {
        m_comp->setName(keptString(&s_name, "ThemableComp"));
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
    }
    unlockRef();
}

ThemableComp::~ThemableComp() = default;

Ref<ThemableComp> ThemableComp::create(uint32_t part, Ref<ThemeState> const& state)
{
    Ref<ThemableComp> mark(new ThemableComp(part));
    if (!mark || !mark->m_comp || !mark->m_state)
        return Ref<ThemableComp>();
    mark->setState(state);
    return mark;
}

Ref<Comp> ThemableComp::comp()
{
    return m_comp;
}

void ThemableComp::setState(Ref<ThemeState> const& state)
{
    // An empty Ref keeps the state held so far; in create that means the defaults, with all six
    // flags false.
    if (!state)
        return;
    // pos and offset are left out, so this record keeps its own values for them.
    m_state->hover = state->hover;
    m_state->pressed = state->pressed;
    m_state->focused = state->focused;
    m_state->active = state->active;
    m_state->enabled = state->enabled;
    m_state->selected = state->selected;
    m_state->size = state->size;
}

void ThemableComp::paint(Ref<DrawSurface> const& surface, Rect)
{
    themePaintWhole(m_part, surface, m_state, CompImpl::of(m_comp)->size());
}

void ThemableComp::size(Dim* out, uint32_t)
{
    *out = themePartSize(m_part);
}
