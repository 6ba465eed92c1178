/*
 * Turns a component's events into look bits, an image choice and button events. event() translates
 * each incoming event into a call of change(), which updates the bits and tells the owner if
 * another image results, and where needed into fire() on a channel. The bits change before the
 * channel fires, so a handler that asks pressed() gets the new answer.
 */
#include "gui/widgets/ImageButtonStates.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/WidgetKeys.h"

ImageButtonStates::ImageButtonStates(Owner* owner, Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
    : m_owner(owner)
    , m_mask(mask)
{
    // Counts the images handed out, separately from the state number. With mask 0x12 the states 0,
    // 2, 16 and 18 pass the test and take images 0, 1, 2 and 3.
    uint32_t next = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if ((i & ~mask) != 0)
            continue;
        if (images)
            m_table[i] = images->get(next);
        ++next;
    }
    m_current = m_table[0];
    for (auto& channel : m_channels)
        channel = EventNode::create();
}

bool ImageButtonStates::isComplete()
{
    for (auto& channel : m_channels) {
        if (!channel)
            return false;
    }
    return true;
}

// A bit in both arguments ends up cleared. Bits outside the mask are recorded but cannot alter the
// image: with mask 0x01, hover moves the state from 0 to 4, the index stays 0 and the owner is not
// told.
void ImageButtonStates::change(uint32_t set, uint32_t clear)
{
    m_state = (m_state | set) & ~clear;
    Ref<Image> const shown = m_table[m_state & m_mask];
    if (shown == m_current)
        return;
    m_current = shown;
    m_owner->imageChanged(shown);
}

void ImageButtonStates::fire(uint32_t id)
{
    // The id is also the channel index, so the ButtonEv numbers must match the order of
    // m_channels. The source is held weakly because the button is its own source and would
    // otherwise keep itself alive.
    m_channels[id]->fire(Ref<Event>(new ButtonEv(id, m_source.lock())));
}

void ImageButtonStates::released()
{
    change(0, pressedBit);
    fire(ButtonEv::released);
    fire(ButtonEv::clicked);
    if (m_action)
        m_channels[3]->fire(m_action);
}

void ImageButtonStates::event(Ref<Comp> const& comp, Ref<Event> const& event)
{
    if (Ref<FocusEv> focus = FocusEv::cast(event)) {
        if (focus->id() == FocusEv::gained)
            change(focusedBit, pressedBit | hoverBit);
        else
            change(0, focusedBit);
    } else if (Ref<EnableEv> enable = EnableEv::cast(event)) {
        if (enable->id() == EnableEv::enabled)
            change(enabledBit, 0);
        else
            change(0, enabledBit);
    } else if (Ref<ActiveEv> active = ActiveEv::cast(event)) {
        // Deactivation clears the focus bit as well, so activation has to restore it from what the
        // component reports.
        if (active->id() == ActiveEv::activated && comp->hasFocus())
            change(activeBit | focusedBit, 0);
        else if (active->id() == ActiveEv::activated)
            change(activeBit, focusedBit);
        else
            change(0, activeBit | focusedBit);
    } else if (Ref<KeyEv> key = KeyEv::cast(event)) {
        if (key->key() != WidgetKeys::space)
            return;
        if (key->id() == KeyEv::press) {
            change(pressedBit, 0);
            fire(ButtonEv::pressed);
        } else {
            released();
        }
    } else if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
        switch (mouse->id()) {
        case MouseEv::press:
            if (mouse->button() != 0)
                return;
            // Comes before the pressed bit is set, because a focus gain clears that bit.
            comp->requestFocus();
            if (!pressed()) {
                change(pressedBit, 0);
                fire(ButtonEv::pressed);
            }
            break;
        case MouseEv::release:
            if (mouse->button() == 0 && pressed())
                released();
            break;
        case MouseEv::drag: {
            // For a size of 20 x 10 the point (20, 10) is inside and (21, 10) is not.
            Dim const size = CompImpl::of(comp)->size();
            Point const at = mouse->pos();
            // The edges count as inside.
            bool const inside = at.x >= 0 && at.y >= 0 && int64_t(at.x) <= int64_t(size.width)
                && int64_t(at.y) <= int64_t(size.height);
            // Dragging out releases without a click, and letting go outside then does nothing
            // because pressed() is false. Coming back presses again while the focus bit is set.
            if (!inside && pressed()) {
                change(0, pressedBit | hoverBit);
                fire(ButtonEv::released);
            } else if (inside && !pressed() && (m_state & focusedBit)) {
                change(pressedBit | hoverBit, 0);
                fire(ButtonEv::pressed);
            }
            break;
        }
        case MouseEv::entered:
            change(hoverBit, 0);
            break;
        case MouseEv::left:
            change(0, hoverBit);
            break;
        default:
            break;
        }
    }
}
