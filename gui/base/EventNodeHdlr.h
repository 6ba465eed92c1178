#pragma once

#include "runtime/Ref.h"
#include "runtime/RefCount.h"

#include <cstdint>

class EventNode;

// Told a channel's handler count after every insertion or removal of a handler.
class EventNodeHdlr : public virtual RefCount {
public:
    virtual ~EventNodeHdlr() = default;
    virtual void count(Ref<EventNode> const& node, uint32_t count) = 0;
};
