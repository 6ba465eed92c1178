#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A component was activated or deactivated.
class GUIBASE_API ActiveEv : public Event {
public:
    enum : uint32_t { activated = 0, deactivated = 1 };

    ActiveEv(uint32_t id, Ref<ContainerInt> const& comp);
    ActiveEv(ActiveEv const& other);
    ActiveEv& operator=(ActiveEv const& other);
    ~ActiveEv() override;

    static Ref<ActiveEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the component is gone.
    virtual Ref<ContainerInt> comp();

private:
    WeakRef<ContainerInt> m_comp;
};
