#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/widgets/RadioButton.h"
#include "gui/widgets/ThemableComp.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/Ref.h"

class RadioButtonImpl : public RadioButton, public EventHdlr {
public:
    static Ref<RadioButton> create(Ref<ContainerInt> const& content);
    ~RadioButtonImpl() override;

    Ref<Comp> comp() override;
    bool selected() override;
    void selected(bool selected) override;
    Ref<EventNode> onChange() override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    explicit RadioButtonImpl(Ref<ContainerInt> const& content);
    bool isComplete();
    // Hands the mark the state record and has it drawn again.
    void showState();

    Ref<Comp> m_comp;
    bool m_selected = false;
    Ref<ContainerInt> m_content;
    Ref<ThemeState> m_state;
    Ref<ThemableComp> m_mark;
    Ref<EventNode> m_change;
};
