#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

class Comp;

// A component was shown or hidden.
class GUIBASE_API VisibleEv : public Event {
public:
    enum : uint32_t { shown = 0, hidden = 1 };

    VisibleEv(uint32_t id, Ref<Comp> const& comp);
    VisibleEv(VisibleEv const& other);
    VisibleEv& operator=(VisibleEv const& other);
    ~VisibleEv() override;

    static Ref<VisibleEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the component is gone.
    virtual Ref<Comp> comp();

private:
    WeakRef<Comp> m_comp;
};
