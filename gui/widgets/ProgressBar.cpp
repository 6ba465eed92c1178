/*
 * Draws a value as a row of segments inside a themed frame, in two ways. A full paint draws the
 * frame and the segments that fit the width, while the overlay's draw repaints only the segments
 * between the value it showed last and the current one. Both turn values into segment counts with
 * the same helpers, so their results agree. One ThemeState serves the frame and the segments, so
 * its position, size and offset must be set anew before each is painted.
 */
#include "gui/widgets/ProgressBar.h"

#include "gui/base/CompImpl.h"
#include "gui/widgets/ThemeState.h"
#include "gui/widgets/WidgetTheme.h"
#include "platform/oslayout/HLayout.h"

namespace {

class ProgressBarImpl : public ProgressBar, public CompPainter, public CompOverlay, public CompSizer {
public:
    ProgressBarImpl(Ref<Comp> comp, Ref<Layout> layout, Ref<ThemeState> state, uint32_t segments, Dim segmentSize,
                    Dim border, uint32_t gap, uint32_t value, uint32_t maximum)
        : m_segments(segments)
        , m_segment(segmentSize)
        , m_border(border)
        , m_gap(gap)
        , m_value(value)
        , m_maximum(maximum)
        , m_drawnValue(value)
        , m_state(state)
        , m_comp(comp)
    {
        lockRef();
        m_state->active = true;
        m_state->enabled = true;
        m_comp->setLayout(layout);
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setOverlay(Ref<CompOverlay>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        unlockRef();
    }

    Ref<Comp> comp() override { return m_comp; }

    uint32_t value() override { return m_value; }

    void value(uint32_t value) override
    {
        m_value = value < m_maximum ? value : m_maximum;
        m_comp->repaint();
    }

    void size(Dim* out, uint32_t kind) override
    {
        // Segment and border alone fix the height; only the width depends on the kind.
        out->height = m_segment.height + 2 * m_border.height;
        if (kind == 0)
            out->width = 100;
        else if (kind == 1)
            out->width = preferredWidth();
        else
            out->width = Dim::unbounded;
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        Ref<CompTheme> frame = themePart(GuiwidgetsTheme::progressFrame);
        if (frame) {
            m_state->size = CompImpl::of(m_comp)->size();
            m_state->pos = Point(0, 0);
            m_state->offset = Point(0, 0);
            frame->paint(surface, m_state);
        }
        uint32_t const shown = shownSegments();
        uint32_t const filled = filledSegments(m_value, shown);
        paintSegments(surface, 0, filled, GuiwidgetsTheme::progressFilled);
        paintSegments(surface, filled, shown, GuiwidgetsTheme::progressEmpty);
    }

    void draw(Ref<DrawSurface> const& surface) override
    {
        uint32_t const shown = shownSegments();
        uint32_t const before = filledSegments(m_drawnValue, shown);
        uint32_t const now = filledSegments(m_value, shown);
        m_drawnValue = m_value;
        // At most one of these two calls paints, since paintSegments skips an empty or reversed
        // range: going from 2 to 5 filled segments fills indexes 2, 3 and 4, and going back
        // empties the same three.
        paintSegments(surface, before, now, GuiwidgetsTheme::progressFilled);
        paintSegments(surface, now, before, GuiwidgetsTheme::progressEmpty);
        surface->flush();
    }

private:
    uint32_t preferredWidth() const
    {
        uint32_t const borders = 2 * m_border.width;
        // Without this case, m_segments - 1 would wrap round to a huge number of gaps.
        if (m_segments == 0)
            return borders;
        // Ten segments 8 wide with gaps of 2 and a border of 3 ask for 80 + 18 + 6 = 104.
        return m_segments * m_segment.width + (m_segments - 1) * m_gap + borders;
    }

    // The segments that fit the component's width, the last one possibly cut. A
    // component narrower than its two borders, or segments and gaps of no width,
    // show none.
    uint32_t shownSegments() const
    {
        uint64_t const width = CompImpl::of(m_comp)->size().width;
        uint64_t const borders = 2 * uint64_t(m_border.width);
        uint64_t const pitch = uint64_t(m_segment.width) + m_gap;
        if (width < borders || pitch == 0)
            return 0;
        // Rounded up so that a cut segment counts: width 100, border 3 and pitch 10 give (94 + 9)
        // / 10 = 10 segments.
        return static_cast<uint32_t>((width - borders + pitch - 1) / pitch);
    }

    // The product is taken in 64 bits: values count bytes and may come close to
    // the 32-bit limit. A maximum of 0 fills nothing.
    uint32_t filledSegments(uint32_t value, uint32_t shown) const
    {
        if (m_maximum == 0)
            return 0;
        // Rounded down: 50 of 200 with 10 segments shown fills 2, and the third fills only at 60.
        uint64_t const filled = uint64_t(value) * shown / m_maximum;
        // The constructor stores its value as given, so it can exceed the maximum; the cap keeps
        // the count within the shown segments.
        return filled < shown ? static_cast<uint32_t>(filled) : shown;
    }

    void paintSegments(Ref<DrawSurface> const& surface, uint32_t from, uint32_t to, uint32_t partId)
    {
        if (from >= to)
            return;
        Ref<CompTheme> part = themePart(partId);
        if (!part)
            return;
        // Segments end at the right border's first column at the latest (shown
        // segments exist only where the width holds both borders).
        uint64_t const end = uint64_t(CompImpl::of(m_comp)->size().width) - m_border.width + 1;
        uint64_t const pitch = uint64_t(m_segment.width) + m_gap;
        for (uint32_t i = from; i < to; ++i) {
            uint64_t const left = i * pitch + m_border.width;
            // At width 100, border 3, segments 8 wide and pitch 10, the tenth segment starts at 93
            // and is cut at 98, which leaves 5 columns. Each shown segment starts before end, so
            // the width below cannot wrap round.
            uint64_t const right = left + m_segment.width < end ? left + m_segment.width : end;
            m_state->pos = Point(static_cast<int32_t>(left), static_cast<int32_t>(m_border.height));
            m_state->size = Dim(static_cast<uint32_t>(right - left), m_segment.height);
            m_state->offset = Point(0, 0);
            part->paint(surface, m_state);
        }
    }

    uint32_t m_segments;
    Dim m_segment;
    Dim m_border;
    uint32_t m_gap;
    uint32_t m_value;
    uint32_t m_maximum;
    // The value that draw showed last; paint does not change it.
    uint32_t m_drawnValue;
    Ref<ThemeState> m_state;
    Ref<Comp> m_comp;
};

}

ProgressBar::~ProgressBar() = default;

Ref<ProgressBar> ProgressBar::create(uint32_t segments, Dim segmentSize, Dim border, uint32_t gap, uint32_t value,
                                     uint32_t maximum)
{
    // The three objects are checked here, because the constructor uses them without a test.
    Ref<Comp> comp = Comp::create();
    Ref<Layout> layout = HLayout::create();
    Ref<ThemeState> state(new ThemeState());
    if (!comp || !layout || !state)
        return Ref<ProgressBar>();
    return Ref<ProgressBar>(
        new ProgressBarImpl(comp, layout, state, segments, segmentSize, border, gap, value, maximum));
}
