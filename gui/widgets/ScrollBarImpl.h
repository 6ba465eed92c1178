/*
 * Declares the scroll bar's concrete class, which owns the component, arrows, timer and slider.
 * Position, step, page and total live in the slider alone, so the accessors just forward to it,
 * while arrow presses arrive through event().
 */
#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/WinTimer.h"
#include "gui/widgets/ScrollBar.h"
#include "gui/widgets/ScrollSlider.h"
#include "gui/widgets/ThemableButton.h"

class ScrollBarImpl : public ScrollBar, public EventHdlr {
public:
    ScrollBarImpl(uint32_t orientation, uint32_t step, uint32_t page, uint32_t total);
    ~ScrollBarImpl() override;
    bool isComplete() { return m_comp && m_onChange && m_arrowTimer && m_start && m_end && m_slider; }

    Ref<Comp> comp() override { return m_comp; }

    // Setters and getters use m_slider unchecked; ScrollBar::create hands out only bars for which
    // isComplete held.
    void value(uint32_t value) override { m_slider->value(value); }
    uint32_t value() override { return m_slider->value(); }
    void step(uint32_t step) override { m_slider->step(step); }
    uint32_t step() override { return m_slider->step(); }
    void page(uint32_t page) override { m_slider->page(page); }
    uint32_t page() override { return m_slider->page(); }
    void total(uint32_t total) override { m_slider->total(total); }
    uint32_t total() override { return m_slider->total(); }
    uint32_t orientation() override { return m_slider->orientation(); }
    Ref<EventNode> onChange() override { return m_onChange; }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // The parts, for tests.
    Ref<ThemableButton> startArrow() { return m_start; }
    Ref<ThemableButton> endArrow() { return m_end; }
    Ref<ScrollSlider> slider() { return m_slider; }

private:
    void stepOnce();

    Ref<Comp> m_comp;
    // Arrow steps and the slider's paging and dragging are both reported here.
    Ref<EventNode> m_onChange;
    Ref<WinTimer> m_arrowTimer;
    Ref<ThemableButton> m_start;
    Ref<ThemableButton> m_end;
    // Held strongly, while the slider holds the bar weakly, so the two form no cycle.
    Ref<ScrollSlider> m_slider;
};
