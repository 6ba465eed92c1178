/*
 * Implements a clickable text component that paints itself, reports its own size and handles its
 * own events. The constructor registers the object on the component's mouse, focus and key
 * channels, and event turns what arrives into hover state, focus, repaints or a call to
 * fireAction. fireAction sends the event object stored through action, so nothing is raised until
 * the caller has supplied one. Changes that can alter the size go through relayout, the other
 * visible ones through repaint.
 */
#include "gui/widgets/Link.h"

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oswindows/PointerShapes.h"

namespace {

// Treats a missing text and an empty one alike, so callers need no null test of their own.
bool isEmpty(Ref<String> const& text)
{
    return !text || text->isEmpty();
}

class LinkImpl : public Link, public CompPainter, public CompSizer, public EventHdlr {
public:
    explicit LinkImpl(Ref<String> const& text)
    {
        // The object is passed on as a Ref several times before create owns it, so the count is
        // held until the constructor has finished with it.
        lockRef();
        m_comp = Comp::create();
        m_actionChannel = EventNode::create();
        if (m_comp) {
            m_comp->setPainter(Ref<CompPainter>(this));
            m_comp->setSizer(Ref<CompSizer>(this));
            m_comp->setTransparent(true);
            item()->setStretch(0, 0);
            Ref<EventHdlr> handler(this);
            m_comp->onMouseEnter()->ins(handler);
            m_comp->onMouseLeave()->ins(handler);
            m_comp->onMousePress()->ins(handler);
            m_comp->onMouseRelease()->ins(handler);
            m_comp->onFocus()->ins(handler);
            m_comp->onKeyPress()->ins(handler);
            m_comp->setCursor(PointerShapes::hand);
            m_comp->setFocusable(true);
        }
        m_text = text;
        m_font = fontGet();
        unlockRef();
    }

    // create tests this because a constructor cannot return a failure. The channel counts too,
    // since fireAction uses it without a test.
    bool isComplete() { return m_comp && m_actionChannel; }

    // ContainerInt, ActionInt
    Ref<Comp> comp() override { return m_comp; }
    Ref<ActionEv> action() override { return m_action; }
    void action(Ref<ActionEv> const& action) override { m_action = action; }

    // Link
    Ref<String> text() override { return m_text; }
    void text(Ref<String> text) override
    {
        // Only going from visible text to none needs a layout; replacing nothing with nothing just
        // stores the new value.
        if (isEmpty(text)) {
            bool const visible = !isEmpty(m_text);
            m_text = text;
            if (visible)
                relayout();
            return;
        }
        if (!isEmpty(m_text) && m_text->equals(text)) {
            m_text = text;
            return;
        }
        // An empty old text forces a layout without measuring. Otherwise the two widths decide: 60
        // and 60 need only a repaint, 60 and 72 a layout.
        bool const resized = isEmpty(m_text) || textWidth(m_text) != textWidth(text);
        m_text = text;
        if (resized)
            relayout();
        else
            repaint();
    }
    Ref<Font> font() override { return m_font; }
    void font(Ref<Font> font) override
    {
        if (font == m_font)
            return;
        m_font = font;
        relayout();
    }
    uint32_t color() override { return m_color; }
    void color(uint32_t color) override { setColor(&m_color, color); }
    uint32_t hoverColor() override { return m_hoverColor; }
    void hoverColor(uint32_t color) override { setColor(&m_hoverColor, color); }
    uint32_t thirdColor() override { return m_thirdColor; }
    // paint does not use this colour, so storing it needs no repaint.
    void thirdColor(uint32_t color) override { m_thirdColor = color; }
    Ref<EventNode> onAction() override { return m_actionChannel; }

    // CompSizer
    void size(Dim* out, uint32_t) override { *out = Dim(textWidth(m_text), m_font ? m_font->height() + 2 : 2); }

    // CompPainter
    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (!m_font)
            return;
        uint32_t const colour = m_hover ? m_hoverColor : m_color;
        // The font height doubles as the row of the underline. With a height of 12 the text has
        // rows 0 to 11, the underline row 12 and the focus line row 13, which is why size adds 2
        // to the height.
        int32_t const h = static_cast<int32_t>(m_font->height());
        int32_t const last = static_cast<int32_t>(item()->size().width) - 1;
        if (!isEmpty(m_text))
            m_font->drawText(surface, Point(0, 0), m_text, colour);
        surface->line(Point(0, h), Point(last, h), colour);
        if (m_comp->hasFocus())
            surface->line(Point(0, h + 1), Point(last, h + 1), colour);
    }

    // EventHdlr
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            switch (mouse->id()) {
            case MouseEv::entered:
                m_hover = true;
                repaint();
                break;
            case MouseEv::left:
                m_hover = false;
                repaint();
                break;
            case MouseEv::press:
                m_comp->requestFocus();
                break;
            case MouseEv::release:
                // The position is tested against a rectangle starting at 0, 0, so a release
                // outside the component raises nothing and moving off before letting go cancels
                // the click.
                if (Rect(Point(0, 0), item()->size()).contains(mouse->pos()))
                    fireAction();
                break;
            default:
                break;
            }
            return;
        }
        // Focus changes only the second line below the text, which paint derives from hasFocus, so
        // no state is kept here.
        if (FocusEv::cast(event)) {
            repaint();
            return;
        }
        if (Ref<KeyEv> key = KeyEv::cast(event)) {
            if (key->id() == KeyEv::press && (key->key() == WidgetKeys::space || key->key() == WidgetKeys::enter))
                fireAction();
        }
    }

private:
    CompImpl* item() { return CompImpl::of(m_comp); }
    void repaint() { item()->repaintAll(); }
    void relayout()
    {
        item()->invalidateLayout(true);
        item()->repaintAll();
    }
    uint32_t textWidth(Ref<String> const& text) { return m_font && !isEmpty(text) ? m_font->width(text) : 0; }
    // Serves both drawn colours through a pointer to the field. It repaints even when that colour
    // is not on show, such as the hover colour while the pointer is elsewhere.
    void setColor(uint32_t* slot, uint32_t color)
    {
        if (*slot == color)
            return;
        *slot = color;
        repaint();
    }
    void fireAction()
    {
        if (m_action)
            m_actionChannel->fire(m_action);
    }

    Ref<Comp> m_comp;
    Ref<String> m_text;
    Ref<Font> m_font;
    uint32_t m_color = 0x000080;
    uint32_t m_hoverColor = 0x0000FF;
    uint32_t m_thirdColor = 0x000000;
    bool m_hover = false;
    Ref<EventNode> m_actionChannel;
    Ref<ActionEv> m_action;
};

}

Link::~Link() = default;

Ref<Link> Link::create(Ref<String> text)
{
    Ref<LinkImpl> link(new LinkImpl(text));
    if (!link || !link->isComplete())
        return Ref<Link>();
    return link;
}
