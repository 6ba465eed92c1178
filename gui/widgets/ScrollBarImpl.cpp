/*
 * Assembles a scroll bar from two arrow buttons around a slider and turns arrow presses into
 * steps. A press steps at once and starts a timer, whose ticks repeat the step until the release
 * stops it. The slider holds the position and keeps it in range; steps made here are reported on
 * the bar's channel.
 */
#include "gui/widgets/ScrollBarImpl.h"

#include "gui/base/CompImpl.h"
#include "gui/base/WinTimerEv.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/KeptString.h"
#include "gui/widgets/ScrollBarEv.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"

namespace {

String* s_name = nullptr;

uint32_t const firstPeriod = 500;
uint32_t const repeatPeriod = 100;

}

Ref<ScrollBar> ScrollBar::create(uint32_t orientation, uint32_t, uint32_t step, uint32_t page, uint32_t total)
{
    ScrollBarImpl* bar = new ScrollBarImpl(orientation, step, page, total);
    Ref<ScrollBar> result(bar);
    if (bar && !bar->isComplete())
        return Ref<ScrollBar>();
    return result;
}

ScrollBar::~ScrollBar() = default;

ScrollBarImpl::ScrollBarImpl(uint32_t orientation, uint32_t step, uint32_t page, uint32_t total)
{
    // Holds a count while Refs to this object are made and dropped below; without it the last one
    // to go could delete the bar before create holds it.
    lockRef();
    m_comp = Comp::create();
    m_onChange = EventNode::create();
    m_arrowTimer = WinTimer::create(firstPeriod);
    bool vertical = orientation == ScrollBar::vertical;
    m_start = ThemableButton::create(vertical ? 4 : 2);
    m_end = ThemableButton::create(vertical ? 5 : 3);
    m_slider = Ref<ScrollSlider>(new ScrollSlider(Ref<ScrollBar>(this), orientation, step, page, total));
    if (m_slider && !m_slider->isComplete())
        m_slider.release();
    if (isComplete()) {
        m_comp->setName(keptString(&s_name, "ScrollBar"));
        m_comp->setLayout(vertical ? VLayout::create() : HLayout::create());
        m_start->comp()->setFocusable(false);
        m_end->comp()->setFocusable(false);
        if (vertical)
            CompImpl::of(m_slider)->setStretch(2, 3);
        else
            CompImpl::of(m_slider)->setStretch(3, 2);
        Ref<EventHdlr> self(this);
        m_start->onPress()->ins(self);
        m_start->onRelease()->ins(self);
        m_end->onPress()->ins(self);
        m_end->onRelease()->ins(self);
        m_arrowTimer->onTimer()->ins(self);
        m_comp->ins(m_start);
        m_comp->ins(m_slider);
        m_comp->ins(m_end);
    }
    unlockRef();
}

ScrollBarImpl::~ScrollBarImpl()
{
    if (m_arrowTimer)
        m_arrowTimer->stop();
}

void ScrollBarImpl::stepOnce()
{
    uint32_t id;
    if (m_start->pressed()) {
        uint32_t v = m_slider->value();
        // Compares before subtracting because the values are unsigned: value 7 with step 10 gives
        // 0.
        m_slider->value(v > m_slider->step() ? v - m_slider->step() : 0);
        id = ScrollBarEv::stepBack;
    } else if (m_end->pressed()) {
        // Added in 64 bits so a large step cannot wrap; the slider then limits it: total 1000,
        // page 100, value 895, step 10 gives 900.
        uint64_t v = static_cast<uint64_t>(m_slider->value()) + m_slider->step();
        m_slider->value(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v));
        id = ScrollBarEv::stepForward;
    } else {
        return;
    }
    // Raised for each step, also when the value was already at its limit.
    m_onChange->fire(Ref<Event>(new ScrollBarEv(id, Ref<ScrollBar>(this))));
}

void ScrollBarImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (WinTimerEv::cast(event)) {
        // After the long first wait, further ticks use the short period.
        m_arrowTimer->setPeriod(repeatPeriod);
        stepOnce();
        return;
    }
    Ref<ButtonEv> button = ButtonEv::cast(event);
    if (!button)
        return;
    if (button->id() == ButtonEv::pressed) {
        m_arrowTimer->setPeriod(firstPeriod);
        m_arrowTimer->start();
        stepOnce();
    } else {
        m_arrowTimer->stop();
    }
}
