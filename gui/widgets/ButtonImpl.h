/*
 * One object serves as the button, its component's painter and the handler of its events. The
 * channels and state come from ButtonChannels; this class adds the theme and the pointer handling.
 */
#pragma once

#include "gui/base/CompPainter.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ButtonChannels.h"
#include "runtime/Ref.h"

#include <cstdint>

class ButtonImpl : public Button, public ButtonChannels, public CompPainter, public EventHdlr {
public:
    // Empty Ref when memory is short.
    static Ref<Button> create(Ref<CompTheme> const& theme);
    ~ButtonImpl() override;

    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    explicit ButtonImpl(Ref<CompTheme> const& theme);
    void mouse(uint32_t id, Point pos, uint32_t button);
    bool inside(Point pos);
    Ref<ButtonInt> eventSource() override;

    // Empty for a plain button, which then sets no painter and keeps its borders at 0.
    Ref<CompTheme> m_theme;
    // Left, right, top, bottom, as the theme gives them.
    int32_t m_borders[4] = { 0, 0, 0, 0 };
    bool m_complete = false;
};
