#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/widgets/CheckButton.h"
#include "gui/widgets/MarkedButton.h"
#include "runtime/Ref.h"

class CheckButtonImpl : public CheckButton, public EventHdlr {
public:
    static Ref<CheckButton> create(Ref<ContainerInt> const& content, bool selected);
    ~CheckButtonImpl() override;

    Ref<Comp> comp() override;
    Ref<EventNode> onChange() override;
    void selected(bool selected) override;
    bool selected() override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    CheckButtonImpl(Ref<ContainerInt> const& content, bool selected);

    bool m_selected;
    Ref<ContainerInt> m_content;
    // The component, the box (theme part 0) and the state it shows.
    MarkedButton m_button;
    Ref<EventNode> m_change;
    bool m_complete = false;
};
