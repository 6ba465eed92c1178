#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"

#include <cstdint>

class Comp;

// A component was resized (id 0) or moved (id 1).
class GUIBASE_API LayoutEv : public Event {
public:
    enum : uint32_t { resized = 0, moved = 1 };

    LayoutEv(uint32_t id, Ref<Comp> const& comp);
    LayoutEv(LayoutEv const& other);
    LayoutEv& operator=(LayoutEv const& other);
    ~LayoutEv() override;

    static Ref<LayoutEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    virtual Ref<Comp> comp();

private:
    Ref<Comp> m_comp;
};
