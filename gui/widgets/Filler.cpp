#include "gui/widgets/Filler.h"

#include "gui/base/CompImpl.h"

namespace {

class FillerImpl : public Filler, public CompPainter, public CompSizer {
public:
    FillerImpl(Ref<Comp> comp, uint32_t orientation, Dim size, uint32_t style, uint32_t colour)
        : m_vertical(orientation != 0)
        , m_style(style)
        , m_size(size)
        , m_colour(colour)
        , m_comp(comp)
    {
        lockRef();
        m_comp->setTransparent(true);
        m_comp->setSizer(Ref<CompSizer>(this));
        if (m_style != 0)
            m_comp->setPainter(Ref<CompPainter>(this));
        // An etched line needs two pixels across its direction.
        uint32_t& across = m_vertical ? m_size.width : m_size.height;
        if (m_style == 1 && across <= 2)
            across = 2;
        unlockRef();
    }

    Ref<Comp> comp() override { return m_comp; }

    void size(Dim* out, uint32_t kind) override
    {
        *out = m_size;
        if (kind > 1) {
            if (m_vertical)
                out->height = Dim::unbounded;
            else
                out->width = Dim::unbounded;
        }
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        Dim const size = CompImpl::of(m_comp)->size();
        int32_t const right = static_cast<int32_t>(size.width) - 1;
        int32_t const bottom = static_cast<int32_t>(size.height) - 1;
        if (m_style == 1) {
            if (m_vertical) {
                surface->line(Point(0, 0), Point(0, bottom), 0x000000);
                surface->line(Point(1, 0), Point(1, bottom), 0xFFFFFF);
            } else {
                surface->line(Point(0, 0), Point(right, 0), 0x000000);
                surface->line(Point(0, 1), Point(right, 1), 0xFFFFFF);
            }
        } else if (m_style == 2) {
            surface->fillRect(Rect(0, 0, right, bottom), m_colour);
        }
    }

private:
    bool m_vertical;
    uint32_t m_style;
    Dim m_size;
    uint32_t m_colour;
    Ref<Comp> m_comp;
};

}

Filler::~Filler() = default;

Ref<Filler> Filler::create(uint32_t orientation)
{
    return create(orientation, Dim(), 0, 0);
}

Ref<Filler> Filler::create(uint32_t orientation, Dim size)
{
    return create(orientation, size, 0, 0);
}

Ref<Filler> Filler::create(uint32_t orientation, uint32_t style)
{
    return create(orientation, Dim(), style, 0);
}

Ref<Filler> Filler::create(uint32_t orientation, Dim size, uint32_t style)
{
    return create(orientation, size, style, 0);
}

Ref<Filler> Filler::create(uint32_t orientation, Dim size, uint32_t style, uint32_t colour)
{
    Ref<Comp> comp = Comp::create();
    if (!comp)
        return Ref<Filler>();
    return Ref<Filler>(new FillerImpl(comp, orientation, size, style, colour));
}
