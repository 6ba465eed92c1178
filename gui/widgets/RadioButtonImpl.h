/*
 * Declares the concrete radio button: a state flag, the content it was given and a marked button
 * for its look, together with its own event handler and change channel. Instances come from
 * create, as the constructor is private.
 */
#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/widgets/MarkedButton.h"
#include "gui/widgets/RadioButton.h"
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

    bool m_selected = false;
    Ref<ContainerInt> m_content;
    // The component, the mark (theme part 1) and the state it shows.
    MarkedButton m_button;
    Ref<EventNode> m_change;
    bool m_complete = false;
};
