#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/widgets/CheckButton.h"
#include "gui/widgets/ThemableComp.h"
#include "gui/widgets/ThemeState.h"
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
    bool isComplete();
    // Hands the box the state record and has it drawn again.
    void showState();

    bool m_selected;
    Ref<Comp> m_comp;
    Ref<ContainerInt> m_content;
    Ref<ThemableComp> m_box;
    Ref<ThemeState> m_state;
    Ref<EventNode> m_change;
};
