#pragma once

#include "runtime/Object.h"

#include <cstdint>

// A byte source.
class InStrm : public Object {
public:
    // Bytes read into destination, 0 at the end.
    virtual uint32_t read(void* destination, uint32_t count) = 0;
};
