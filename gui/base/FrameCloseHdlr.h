#pragma once

#include "runtime/Ref.h"
#include "runtime/RefCount.h"

class Frame;

// Asked when the window manager wants a frame closed.
class FrameCloseHdlr : public virtual RefCount {
public:
    virtual ~FrameCloseHdlr() = default;
    virtual void close(Ref<Frame> const& frame) = 0;
};
