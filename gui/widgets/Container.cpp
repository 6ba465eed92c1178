#include "gui/widgets/Container.h"

#include "gui/base/CompImpl.h"
#include "gui/widgets/ThemeState.h"
#include "gui/widgets/WidgetTheme.h"

namespace {

enum : uint32_t { leftEdge = 0x1, rightEdge = 0x2, topEdge = 0x4, bottomEdge = 0x8 };

bool themed(uint32_t style)
{
    return style >= 3 && style <= 5;
}

// Theme parts 18 to 20 draw styles 3 to 5.
uint32_t partOf(uint32_t style)
{
    return GuiwidgetsTheme::containerBorder + style - 3;
}

class ContainerImpl : public Container, public CompPainter {
public:
    explicit ContainerImpl(Ref<Comp> comp)
        : m_comp(comp)
    {
    }

    Ref<Comp> comp() override { return m_comp; }

    void style(uint32_t style, uint32_t fill, uint32_t border, uint32_t flags) override
    {
        m_style = style;
        m_fill = fill;
        m_border = border;
        m_flags = flags;
        CompImpl* item = CompImpl::of(m_comp);
        if (style == 0) {
            m_comp->setPainter(Ref<CompPainter>());
            m_comp->setTransparent(true);
            item->repaintAll();
            return;
        }
        Ref<CompTheme> part = themed(style) ? themePart(partOf(style)) : Ref<CompTheme>();
        if (part) {
            int32_t left = 0;
            int32_t right = 0;
            int32_t top = 0;
            int32_t bottom = 0;
            part->insets(left, right, top, bottom);
            item->setInsets(left, top, right, bottom);
            m_state = Ref<ThemeState>(new ThemeState());
            if (m_state) {
                m_state->active = true;
                m_state->enabled = true;
            }
        } else {
            item->setInsets(edge(leftEdge), edge(topEdge), edge(rightEdge), edge(bottomEdge));
        }
        m_comp->setTransparent(false);
        m_comp->setPainter(Ref<CompPainter>(this));
        item->repaintAll();
    }

    void style(uint32_t style, uint32_t fill, uint32_t border) override { this->style(style, fill, border, allEdges); }
    void style(uint32_t style, uint32_t fill) override { this->style(style, fill, 0, 0); }
    void style(uint32_t style) override { this->style(style, 0, 0, 0); }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        Dim const size = CompImpl::of(m_comp)->size();
        if (themed(m_style)) {
            Ref<CompTheme> part = themePart(partOf(m_style));
            if (!part || !m_state)
                return;
            m_state->size = size;
            m_state->pos = Point(0, 0);
            m_state->offset = Point(0, 0);
            part->paint(surface, m_state);
            return;
        }
        int32_t const right = static_cast<int32_t>(size.width) - 1;
        int32_t const bottom = static_cast<int32_t>(size.height) - 1;
        if (m_style == 1)
            surface->fillRect(Rect(0, 0, right, bottom), m_fill);
        if (m_style != 1 && m_style != 2)
            return;
        if (m_flags & leftEdge)
            surface->vline(0, 0, bottom, m_border);
        if (m_flags & rightEdge)
            surface->vline(right, 0, bottom, m_border);
        if (m_flags & topEdge)
            surface->hline(0, 0, right, m_border);
        if (m_flags & bottomEdge)
            surface->hline(0, bottom, right, m_border);
    }

private:
    int32_t edge(uint32_t flag) const { return (m_flags & flag) ? 1 : 0; }

    Ref<Comp> m_comp;
    uint32_t m_style = 0;
    uint32_t m_fill = 0;
    uint32_t m_border = 0;
    uint32_t m_flags = 0;
    Ref<ThemeState> m_state;
};

}

Container::~Container() = default;

Ref<Container> Container::create()
{
    return create(0, 0, 0, 0);
}

Ref<Container> Container::create(uint32_t style)
{
    return create(style, 0, 0, 0);
}

Ref<Container> Container::create(uint32_t style, uint32_t fill)
{
    return create(style, fill, 0, 0);
}

Ref<Container> Container::create(uint32_t style, uint32_t fill, uint32_t border)
{
    return create(style, fill, border, allEdges);
}

Ref<Container> Container::create(uint32_t style, uint32_t fill, uint32_t border, uint32_t flags)
{
    Ref<Comp> comp = Comp::create();
    if (!comp)
        return Ref<Container>();
    Ref<ContainerImpl> made(new ContainerImpl(comp));
    if (made)
        made->style(style, fill, border, flags);
    return made;
}
