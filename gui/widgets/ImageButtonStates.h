#pragma once

#include "gui/base/Comp.h"
#include "gui/base/Event.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/ButtonInt.h"
#include "platform/osgraphics/Image.h"
#include "runtime/TVector.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// What the buttons drawn by images share: the five state bits, the table of 32
// images chosen by (state AND mask), the four channels, the action event and the
// source. The owning button hands it its component's events and is told when the
// image to show changes.
class ImageButtonStates {
public:
    enum : uint32_t { pressedBit = 0x01, focusedBit = 0x02, hoverBit = 0x04, activeBit = 0x08, enabledBit = 0x10 };

    class Owner {
    public:
        virtual void imageChanged(Ref<Image> const& image) = 0;

    protected:
        ~Owner() = default;
    };

    // Entry i of the table takes the next given image when i has no bit outside
    // the mask (an empty Ref once the list has run out); the others stay empty.
    ImageButtonStates(Owner* owner, Ref<TVector<Ref<Image>>> const& images, uint32_t mask);
    bool isComplete();

    Ref<Image> current() { return m_current; }
    // The image of state 0, shown when no bit is set.
    Ref<Image> restImage() { return m_table[0]; }

    bool pressed() const { return (m_state & pressedBit) != 0; }
    void setSource(Ref<ButtonInt> const& source) { m_source = source; }
    Ref<EventNode> onPress() { return m_channels[0]; }
    Ref<EventNode> onRelease() { return m_channels[1]; }
    Ref<EventNode> onClick() { return m_channels[2]; }
    Ref<EventNode> onAction() { return m_channels[3]; }
    Ref<ActionEv> action() { return m_action; }
    void action(Ref<ActionEv> const& action) { m_action = action; }

    // One event of those channels.
    void event(Ref<Comp> const& comp, Ref<Event> const& event);

private:
    void change(uint32_t set, uint32_t clear);
    void fire(uint32_t id);
    void released();

    Owner* m_owner;
    uint32_t m_mask;
    uint32_t m_state = 0;
    Ref<Image> m_table[32];
    Ref<Image> m_current;
    Ref<EventNode> m_channels[4];
    Ref<ActionEv> m_action;
    WeakRef<ButtonInt> m_source;
};
