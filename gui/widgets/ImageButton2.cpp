#include "gui/widgets/ImageButton2.h"

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ImageButtonStates.h"
#include "gui/widgets/ImageField.h"

namespace {

class ImageButton2Impl : public ImageButton2, public EventHdlr, private ImageButtonStates::Owner {
public:
    ImageButton2Impl(Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
        : m_states(this, images, mask)
    {
        lockRef();
        m_comp = Comp::create();
        m_field = ImageField::create(m_states.current());
        m_states.setSource(Ref<ButtonInt>(this));
        if (m_comp && m_field) {
            m_comp->setFocusable(true);
            ImageButtonStates::listen(m_comp, Ref<EventHdlr>(this));
            m_comp->ins(m_field);
        }
        unlockRef();
    }

    bool isComplete() { return m_comp && m_field && m_states.isComplete(); }

    Ref<Comp> comp() override { return m_comp; }
    Ref<ActionEv> action() override { return m_states.action(); }
    void action(Ref<ActionEv> const& action) override { m_states.action(action); }
    bool pressed() override { return m_states.pressed(); }
    void setSource(Ref<ButtonInt> const& source) override { m_states.setSource(source); }
    Ref<EventNode> onPress() override { return m_states.onPress(); }
    Ref<EventNode> onRelease() override { return m_states.onRelease(); }
    Ref<EventNode> onClick() override { return m_states.onClick(); }
    Ref<EventNode> onAction() override { return m_states.onAction(); }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<ImageButton2Impl> self(this);
        m_states.event(m_comp, event);
    }

private:
    void imageChanged(Ref<Image> const& image) override
    {
        m_field->image(image);
        CompImpl::of(m_comp)->repaintAll();
    }

    ImageButtonStates m_states;
    Ref<Comp> m_comp;
    Ref<ImageField> m_field;
};

}

ImageButton2::~ImageButton2() = default;

Ref<ImageButton2> ImageButton2::create(Ref<TVector<Ref<Image>>> images, uint32_t mask)
{
    Ref<ImageButton2Impl> button(new ImageButton2Impl(images, mask));
    if (!button || !button->isComplete())
        return Ref<ImageButton2>();
    return button;
}
