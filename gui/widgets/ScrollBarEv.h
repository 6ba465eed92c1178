#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "runtime/Ref.h"

#include <cstdint>

// A user change of a scroll bar: 0 stepped towards the start, 1 towards the end,
// 2 paged towards the start, 3 towards the end, 4 thumb dragged. Passed between
// the scroll bar and its slider inside the library only; receivers compare the
// type with evType.
class ScrollBarEv : public Event {
public:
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
