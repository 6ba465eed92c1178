#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// A base for objects that report failure as a code (0 = no error) instead of
// failing their creation.
class OSCORE_API ErrorHolder {
public:
    virtual uint32_t error();
    virtual void setError(uint32_t code);

protected:
    ErrorHolder();
    ErrorHolder(ErrorHolder const&) = default;
    ErrorHolder& operator=(ErrorHolder const&) = default;
    // Objects are destroyed through their Object face, never through this one.
    ~ErrorHolder();

private:
    uint32_t m_error;
};
