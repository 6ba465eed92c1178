#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A component gained (id 0) or lost (id 1) the focus.
class GUIBASE_API FocusEv : public Event {
public:
    FocusEv(uint32_t id, Ref<ContainerInt> const& comp);
    FocusEv(FocusEv const& other);
    FocusEv& operator=(FocusEv const& other);
    ~FocusEv() override;

    static Ref<FocusEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the component is gone.
    virtual Ref<ContainerInt> comp();

private:
    WeakRef<ContainerInt> m_comp;
};
