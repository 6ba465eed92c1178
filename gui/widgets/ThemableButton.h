#pragma once

#include "gui/base/Comp.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ButtonChannels.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A push button whose whole look is one theme part (drop-down and scroll bar
// arrows). It follows the primary mouse button and Space and raises pressed,
// released and clicked events, then its action event, after each click.
class ThemableButton : public Object, public ButtonChannels, public CompPainter, public CompSizer, public EventHdlr {
public:
    // Empty Ref when memory is short.
    static Ref<ThemableButton> create(uint32_t part);
    ~ThemableButton() override;

    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    void size(Dim* out, uint32_t kind) override;
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    explicit ThemableButton(uint32_t part);
    void mouse(uint32_t id, Point pos, uint32_t button);
    // The source set is kept, but the events always carry this button.
    Ref<ButtonInt> eventSource() override;

    uint32_t m_part;
    bool m_complete = false;
};
