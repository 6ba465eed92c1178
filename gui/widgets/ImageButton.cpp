#include "gui/widgets/ImageButton.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/ButtonEv.h"
#include "runtime/WeakRef.h"

namespace {

constexpr uint32_t spaceKey = 71;
constexpr uint32_t slotCount = 32;

class ImageButtonImpl : public ImageButton, public CompPainter, public CompSizer, public EventHdlr {
public:
    ImageButtonImpl(Ref<Comp> comp, Ref<EventNode> const (&channels)[4], Ref<TVector<Ref<Image>>> const& images,
                    uint32_t mask)
        : m_comp(comp)
        , m_press(channels[0])
        , m_release(channels[1])
        , m_click(channels[2])
        , m_actionChannel(channels[3])
        , m_mask(mask)
    {
        lockRef();
        m_source = static_cast<ButtonInt*>(this);
        m_comp->setFocusable(true);
        // Slot i takes the next image when i is a subset of the mask.
        uint32_t next = 0;
        for (uint32_t slot = 0; slot < slotCount && images; ++slot) {
            if ((slot & ~mask) == 0)
                m_slots[slot] = images->get(next++);
        }
        m_current = m_slots[0];
        Ref<EventNode> const heard[] = { m_comp->onKeyPress(),   m_comp->onKeyRelease(), m_comp->onMousePress(),
                                         m_comp->onMouseRelease(), m_comp->onMouseDrag(),  m_comp->onMouseEnter(),
                                         m_comp->onMouseLeave(), m_comp->onEnable(),     m_comp->onActive(),
                                         m_comp->onFocus() };
        for (Ref<EventNode> const& channel : heard)
            channel->ins(Ref<EventHdlr>(this));
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        unlockRef();
    }

    // ContainerInt
    Ref<Comp> comp() override { return m_comp; }

    // ActionInt
    Ref<ActionEv> action() override { return m_action; }
    void action(Ref<ActionEv> const& action) override { m_action = action; }

    // ButtonInt
    bool pressed() override { return m_state & pressedBit; }
    void setSource(Ref<ButtonInt> const& source) override { m_source = source; }
    Ref<EventNode> onPress() override { return m_press; }
    Ref<EventNode> onRelease() override { return m_release; }
    Ref<EventNode> onClick() override { return m_click; }
    Ref<EventNode> onAction() override { return m_actionChannel; }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (Ref<Image> image = m_slots[m_state & m_mask])
            surface->drawImageAt(image, Point(0, 0));
    }

    void size(Dim* out, uint32_t) override { *out = m_slots[0] ? m_slots[0]->size() : Dim(); }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            mouseEvent(mouse);
        else if (Ref<KeyEv> key = KeyEv::cast(event))
            keyEvent(key);
        else if (Ref<FocusEv> focus = FocusEv::cast(event))
            focusEvent(focus->id() == 0);
        else if (Ref<EnableEv> enable = EnableEv::cast(event))
            change(enable->id() == 0 ? uint32_t(enabledBit) : 0u, enabledBit);
        else if (Ref<ActiveEv> active = ActiveEv::cast(event))
            activeEvent(active->id() == 0);
    }

private:
    void mouseEvent(Ref<MouseEv> const& mouse)
    {
        switch (mouse->id()) {
        case MouseEv::press:
            if (mouse->button() != 0)
                return;
            m_comp->requestFocus();
            if (!(m_state & pressedBit))
                press();
            return;
        case MouseEv::release:
            if (mouse->button() == 0 && (m_state & pressedBit))
                release();
            return;
        case MouseEv::drag:
            if (!inside(mouse->pos())) {
                if (m_state & pressedBit) {
                    change(0, pressedBit | hoverBit);
                    fire(m_release, 1);
                }
            } else if (!(m_state & pressedBit) && (m_state & focusedBit)) {
                change(pressedBit | hoverBit, pressedBit | hoverBit);
                fire(m_press, 0);
            }
            return;
        case MouseEv::entered:
            change(hoverBit, hoverBit);
            return;
        case MouseEv::left:
            change(0, hoverBit);
            return;
        default:
            return;
        }
    }

    // Gaining the focus clears the pressed and hover looks.
    void focusEvent(bool gained)
    {
        if (gained)
            change(focusedBit, focusedBit | pressedBit | hoverBit);
        else
            change(0, focusedBit);
    }

    void activeEvent(bool active)
    {
        if (active)
            change(activeBit | (m_comp->hasFocus() ? uint32_t(focusedBit) : 0u), activeBit | focusedBit);
        else
            change(0, activeBit | focusedBit);
    }

    void keyEvent(Ref<KeyEv> const& key)
    {
        if (key->key() != spaceKey)
            return;
        if (key->id() == KeyEv::press)
            press();
        else
            release();
    }

    void press()
    {
        change(pressedBit, pressedBit);
        fire(m_press, 0);
    }

    // A release ends in a click wherever it happens: dragging out has already
    // released the button.
    void release()
    {
        change(0, pressedBit);
        fire(m_release, 1);
        fire(m_click, 2);
        if (m_action)
            m_actionChannel->fire(m_action);
    }

    // The edges count as inside.
    bool inside(Point at)
    {
        Dim const size = CompImpl::of(m_comp)->size();
        return at.x >= 0 && at.y >= 0 && int64_t(at.x) <= int64_t(size.width) && int64_t(at.y) <= int64_t(size.height);
    }

    // Sets the bits of set within those of affected, then repaints when the
    // image to show is another one.
    void change(uint32_t set, uint32_t affected)
    {
        m_state = (m_state & ~affected) | (set & affected);
        Ref<Image> const shown = m_slots[m_state & m_mask];
        if (shown.get() == m_current.get())
            return;
        m_current = shown;
        CompImpl::of(m_comp)->repaintAll();
    }

    void fire(Ref<EventNode> const& channel, uint32_t id)
    {
        channel->fire(Ref<Event>(new ButtonEv(id, m_source.lock())));
    }

    Ref<Comp> m_comp;
    Ref<EventNode> m_press;
    Ref<EventNode> m_release;
    Ref<EventNode> m_click;
    Ref<EventNode> m_actionChannel;
    Ref<Image> m_slots[slotCount];
    uint32_t m_mask;
    uint32_t m_state = 0;
    Ref<Image> m_current;
    Ref<ActionEv> m_action;
    WeakRef<ButtonInt> m_source;
};

}

ImageButton::~ImageButton() = default;

Ref<ImageButton> ImageButton::create(Ref<TVector<Ref<Image>>> images, uint32_t mask)
{
    Ref<Comp> comp = Comp::create();
    Ref<EventNode> const channels[4] = { EventNode::create(), EventNode::create(), EventNode::create(),
                                         EventNode::create() };
    if (!comp || !channels[0] || !channels[1] || !channels[2] || !channels[3])
        return Ref<ImageButton>();
    return Ref<ImageButton>(new ImageButtonImpl(comp, channels, images, mask));
}
