#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "platform/osgeometry/Point.h"

#include <cstdint>

// A pointer event at pos (relative to the receiver) with the motion since the last one.
class GUIBASE_API MouseEv : public Event {
public:
    enum : uint32_t { press = 0, release = 1, move = 2, entered = 3, left = 4, drag = 5 };

    MouseEv(uint32_t id, Point pos, Point motion, uint32_t button, uint32_t timestamp);
    MouseEv(uint32_t id, Point pos, Point motion, uint32_t timestamp);
    MouseEv(uint32_t id, uint32_t timestamp);
    MouseEv(MouseEv const& other);
    MouseEv& operator=(MouseEv const& other);
    ~MouseEv() override;

    static Ref<MouseEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    virtual uint32_t button();
    virtual Point pos();
    virtual Point motion();
    virtual uint32_t timestamp();

private:
    Point m_pos;
    Point m_motion;
    uint32_t m_button;
    uint32_t m_timestamp;
};
