#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The controller's register window: 32-bit reads and writes by offset.
class OhciRegisters : public Object {
public:
    // The window mapped from its physical address; empty when it cannot be mapped.
    static Ref<OhciRegisters> map(uint32_t physicalAddress);

    // Written to a set, clear or filter register: every bit.
    static constexpr uint32_t allBits = 0xFFFFFFFF;

    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
};
