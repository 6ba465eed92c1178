#pragma once

#include "runtime/KernelInterface.h"
#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// An interrupt line the process holds; releasing the object gives the line back
// (a thread waiting on it then returns false).
class OSCORE_API IRQ : public Object {
public:
    // Empty when the line cannot be had: line 0, a line another process holds
    // (unless both share it), or no hardware.
    static Ref<IRQ> res(uint32_t line, bool shared);

    ~IRQ() override;

    // Blocks until the line is asserted (true), the line is given back or the
    // time is up (false).
    virtual bool wait(uint32_t milliseconds = kernelNoTimeout);
    virtual uint32_t line();

private:
    explicit IRQ(uint32_t line);

    uint32_t m_line;
};
