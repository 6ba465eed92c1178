#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"

// The body of a thread (see Thd).
class OSCORE_API Exec : public Object {
public:
    virtual void run() = 0;
};
