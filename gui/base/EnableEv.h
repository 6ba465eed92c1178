#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A component was enabled or disabled.
class GUIBASE_API EnableEv : public Event {
public:
    enum : uint32_t { enabled = 0, disabled = 1 };

    EnableEv(uint32_t id, Ref<ContainerInt> const& comp);
    EnableEv(EnableEv const& other);
    EnableEv& operator=(EnableEv const& other);
    ~EnableEv() override;

    static Ref<EnableEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the component is gone.
    virtual Ref<ContainerInt> comp();

private:
    WeakRef<ContainerInt> m_comp;
};
