#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "runtime/Ref.h"

#include <cstdint>

// A user change of a scroll bar: stepped or paged towards the start or the end,
// or the thumb dragged. Passed between the scroll bar and its slider inside the
// library only; receivers compare the type with evType.
class ScrollBarEv : public Event {
public:
    enum : uint32_t { stepBack = 0, stepForward = 1, pageBack = 2, pageForward = 3, dragged = 4 };

    ScrollBarEv(uint32_t id, Ref<ContainerInt> bar);
    ScrollBarEv(ScrollBarEv const& other);
    ScrollBarEv& operator=(ScrollBarEv const& other);
    ~ScrollBarEv() override;

    static Ref<EvType> evType();

    // The scroll bar part that raised the event.
    virtual Ref<ContainerInt> bar();

private:
    Ref<ContainerInt> m_bar;
};
