#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/RadioButtonInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Keeps a set of radio buttons so that at most one of them is on. Programs make
// it with new and hold it by Ref.
class GUIWIDGETS_API RadioGroup : public Object, public EventHdlr {
public:
    enum : uint32_t { none = 0xFFFFFFFFu };

    RadioGroup();
    ~RadioGroup() override;

    // The first button of a group is switched on, every later one off.
    virtual void ins(Ref<RadioButtonInt> const& button);
    virtual void del(Ref<RadioButtonInt> const& button);
    // Selects the button at that position; nothing past the end.
    virtual void selectedAt(uint32_t position);
    // The selected button's position, or none.
    virtual uint32_t selectedAt();

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // Receives a RadioGroupEv when selectedAt chose another button.
    virtual Ref<EventNode> onChange();

private:
    Ref<RadioButtonInt> m_selected;
    Ref<TList<Ref<RadioButtonInt>>> m_buttons;
    Ref<EventNode> m_channel;
};
