#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ButtonChannels.h"
#include "gui/widgets/ImageButtonStates.h"

// The button side shared by the buttons drawn from images: the button calls go
// to the states, and so do the events of the component. Base is the public
// button class; the owner is told when the image to show changes.
template <class Base> class ImageStatesButton : public Base, public EventHdlr, protected ImageButtonStates::Owner {
public:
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

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // A handler may drop the last outside reference.
        Ref<ImageStatesButton> self(this);
        m_states.event(m_comp, event);
    }

protected:
    ImageStatesButton(Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
        : m_states(this, images, mask)
        , m_comp(Comp::create())
    {
    }

    // Makes the button its own source and the component focusable and heard;
    // call from the constructor of the finished button, under lockRef.
    void start()
    {
        m_states.setSource(Ref<ButtonInt>(this));
        if (m_comp) {
            m_comp->setFocusable(true);
            ButtonChannels::listen(m_comp, Ref<EventHdlr>(this));
        }
    }

    ImageButtonStates m_states;
    Ref<Comp> m_comp;
};
