#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

#include <cstdint>

class Frame;

// A frame's input redirect was replaced.
class GUIBASE_API InputEv : public Event {
public:
    enum : uint32_t { replaced = 0 };

    InputEv(uint32_t id, Ref<Frame> const& frame);
    InputEv(InputEv const& other);
    InputEv& operator=(InputEv const& other);
    ~InputEv() override;

    static Ref<InputEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the frame is gone.
    virtual Ref<Frame> frame();

private:
    WeakRef<Frame> m_frame;
};
