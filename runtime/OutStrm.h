#pragma once

#include "runtime/Object.h"

#include <cstdint>

// A byte sink.
class OutStrm : public Object {
public:
    // Bytes written from source.
    virtual uint32_t write(void const* source, uint32_t count) = 0;
};
