#include "gui/widgets/ImageButton.h"

#include "gui/base/CompImpl.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ImageButtonStates.h"

namespace {

class ImageButtonImpl : public ImageButton,
                        public CompPainter,
                        public CompSizer,
                        public EventHdlr,
                        private ImageButtonStates::Owner {
public:
    ImageButtonImpl(Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
        : m_states(this, images, mask)
    {
        lockRef();
        m_comp = Comp::create();
        m_states.setSource(Ref<ButtonInt>(this));
        if (m_comp) {
            m_comp->setFocusable(true);
            ImageButtonStates::listen(m_comp, Ref<EventHdlr>(this));
            m_comp->setPainter(Ref<CompPainter>(this));
            m_comp->setSizer(Ref<CompSizer>(this));
        }
        unlockRef();
    }

    bool isComplete() { return m_comp && m_states.isComplete(); }

    // ContainerInt
    Ref<Comp> comp() override { return m_comp; }

    // ActionInt
    Ref<ActionEv> action() override { return m_states.action(); }
    void action(Ref<ActionEv> const& action) override { m_states.action(action); }

    // ButtonInt
    bool pressed() override { return m_states.pressed(); }
    void setSource(Ref<ButtonInt> const& source) override { m_states.setSource(source); }
    Ref<EventNode> onPress() override { return m_states.onPress(); }
    Ref<EventNode> onRelease() override { return m_states.onRelease(); }
    Ref<EventNode> onClick() override { return m_states.onClick(); }
    Ref<EventNode> onAction() override { return m_states.onAction(); }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (Ref<Image> image = m_states.current())
            surface->drawImageAt(image, Point(0, 0));
    }

    // The button measures the image of its rest state.
    void size(Dim* out, uint32_t) override
    {
        Ref<Image> const first = m_states.restImage();
        *out = first ? first->size() : Dim();
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<ImageButtonImpl> self(this);
        m_states.event(m_comp, event);
    }

private:
    void imageChanged(Ref<Image> const&) override { CompImpl::of(m_comp)->repaintAll(); }

    ImageButtonStates m_states;
    Ref<Comp> m_comp;
};

}

ImageButton::~ImageButton() = default;

Ref<ImageButton> ImageButton::create(Ref<TVector<Ref<Image>>> images, uint32_t mask)
{
    Ref<ImageButtonImpl> button(new ImageButtonImpl(images, mask));
    if (!button || !button->isComplete())
        return Ref<ImageButton>();
    return button;
}
