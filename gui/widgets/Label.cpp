/*
 * Implements a one-line text component whose painter, overlay and sizer are the label object
 * itself. The text, font and colour setters compare the new value with the old one and ask for a
 * new layout only when the natural size may have changed. Layout then calls size, while paint and
 * draw both go through drawText, which uses fitted to cut the text to the component's current
 * width.
 */
#include "gui/widgets/Label.h"

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/CompOverlay.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/widgets/WidgetFont.h"

namespace {

class LabelImpl : public Label, public CompPainter, public CompOverlay, public CompSizer {
public:
    explicit LabelImpl(Ref<String> text)
        : m_text(text)
        , m_font(fontGet())
    {
        // Temporary Refs to this come and go below, before create holds one; the lock keeps their
        // release from destroying the half-built object.
        lockRef();
        m_comp = Comp::create();
        if (CompImpl* comp = CompImpl::of(m_comp)) {
            m_comp->setPainter(Ref<CompPainter>(this));
            m_comp->setOverlay(Ref<CompOverlay>(this));
            m_comp->setSizer(Ref<CompSizer>(this));
            m_comp->setTransparent(true);
            comp->setStretch(0, 0);
        }
        unlockRef();
    }

    Ref<Comp> comp() override { return m_comp; }

    Ref<String> text() override { return m_text; }

    void text(Ref<String> text) override
    {
        // equals needs a text on both sides, so a change from or to no text is handled here and
        // takes a full layout.
        if (!text || !m_text) {
            bool const unchanged = !text && !m_text;
            m_text = text;
            if (!unchanged)
                relayout();
            return;
        }
        if (m_text->equals(text)) {
            m_text = text;
            return;
        }
        // Measured before m_text is replaced: if both texts are 40 wide, a repaint is enough.
        uint32_t const before = width(m_text);
        m_text = text;
        // The height is the font's either way.
        if (width(m_text) == before)
            impl()->repaintAll();
        else
            relayout();
    }

    bool ellipsis() override { return m_ellipsis; }
    void ellipsis(bool ellipsis) override { m_ellipsis = ellipsis; }

    Ref<Font> font() override { return m_font; }
    void font(Ref<Font> font) override
    {
        // This compares the font objects, not what they contain, so another object for the same
        // font still causes a layout.
        if (font.get() == m_font.get())
            return;
        m_font = font;
        relayout();
    }

    uint32_t color() override { return m_colour; }
    void color(uint32_t colour) override
    {
        if (colour == m_colour)
            return;
        m_comp->repaint();
        m_colour = colour;
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override { drawText(surface); }

    void draw(Ref<DrawSurface> const& surface) override
    {
        drawText(surface);
        surface->flush();
    }

    void size(Dim* out, uint32_t kind) override
    {
        uint32_t const height = m_font ? m_font->height() : 0;
        Dim natural(m_text ? width(m_text) : 1, height);
        *out = natural;
        // For kind 0 the option reports the dots' width when that is smaller: with dots of 9, a
        // text of 80 reports 9, while one of 5 still reports 5.
        if (kind == 0 && m_ellipsis) {
            uint32_t const dots = width(String::create("..."));
            if (dots < natural.width)
                *out = Dim(dots, height);
        }
    }

    bool isComplete() { return bool(m_comp); }

private:
    CompImpl* impl() { return CompImpl::of(m_comp); }

    void relayout()
    {
        impl()->invalidateLayout(true);
        impl()->repaintAll();
    }

    uint32_t width(Ref<String> const& text) { return m_font ? m_font->width(text) : 0; }

    // The text as it fits the component's width: cut character by character with
    // "..." appended; empty when even "..." alone is too wide.
    Ref<String> fitted()
    {
        uint32_t const room = impl()->size().width;
        if (width(m_text) <= room)
            return m_text;
        // The full text is already too wide, so each pass drops the three dots and one more
        // character before adding the dots again: "Hello..." has 8 characters, keeps 4 and becomes
        // "Hell...".
        Ref<String> cut = m_text->append("...");
        do {
            if (!cut || cut->length() < 4)
                return Ref<String>();
            Ref<String> head = cut->sub(0, cut->length() - 4);
            cut = head ? head->append("...") : Ref<String>();
        } while (width(cut) > room);
        return cut;
    }

    void drawText(Ref<DrawSurface> const& surface)
    {
        if (!m_text || !m_font)
            return;
        if (Ref<String> shown = fitted())
            m_font->drawText(surface, Point(0, 0), shown, m_colour);
    }

    Ref<Comp> m_comp;
    Ref<String> m_text;
    bool m_ellipsis = false;
    Ref<Font> m_font;
    uint32_t m_colour = 0;
};

}

Label::~Label() = default;

Ref<Label> Label::create(Ref<String> text)
{
    Ref<LabelImpl> label(new LabelImpl(text));
    if (!label || !label->isComplete())
        return Ref<Label>();
    return label;
}

Ref<Label> Label::create()
{
    return create(Ref<String>());
}
