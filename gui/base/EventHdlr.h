#pragma once

#include "runtime/Ref.h"
#include "runtime/RefCount.h"

class Event;
class EventNode;

// Receives the events fired on the channels it is inserted in.
class EventHdlr : public virtual RefCount {
public:
    virtual ~EventHdlr() = default;
    virtual void event(Ref<EventNode> const& node, Ref<Event> const& event) = 0;
};
