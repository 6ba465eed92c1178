#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A component gained or lost the focus.
class GUIBASE_API FocusEv : public Event {
public:
    enum : uint32_t { gained = 0, lost = 1 };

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
