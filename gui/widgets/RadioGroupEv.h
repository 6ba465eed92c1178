#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/RadioButtonInt.h"
#include "gui/widgets/RadioGroup.h"
#include "runtime/Ref.h"

// A radio group selected another of its buttons. Receivers compare the type with evType.
class GUIWIDGETS_API RadioGroupEv : public Event {
public:
    RadioGroupEv(Ref<RadioGroup> group, Ref<RadioButtonInt> button);
    RadioGroupEv(RadioGroupEv const& other);
    RadioGroupEv& operator=(RadioGroupEv const& other);
    ~RadioGroupEv() override;

    static Ref<EvType> evType();

    virtual Ref<RadioGroup> group();
    virtual Ref<RadioButtonInt> button();

private:
    Ref<RadioGroup> m_group;
    Ref<RadioButtonInt> m_button;
};
