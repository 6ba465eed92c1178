#pragma once

#include "copyengine/CopyengineApi.h"

// The lending state shared by the filter streams: while a stream has lent out its
// buffer it is locked, and calls out of order are refused. The flag guards call
// order, not threads: a filter stream belongs to one thread.
//
// It is no Object of its own: the filter streams are byte streams, and their one
// Object is the stream's.
class COPYENGINE_API FilterBase {
public:
    bool isLocked() const { return locked; }

protected:
    FilterBase() = default;
    ~FilterBase() = default;

    bool locked = false;
};
