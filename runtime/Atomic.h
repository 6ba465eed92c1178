#pragma once

#include <cstdint>

// Locked read-modify-write on an aligned 32-bit value; each answers the value
// before the change.
inline int32_t atomicIncrement(int32_t* value)
{
    return __atomic_fetch_add(value, 1, __ATOMIC_SEQ_CST);
}

inline int32_t atomicDecrement(int32_t* value)
{
    return __atomic_fetch_sub(value, 1, __ATOMIC_SEQ_CST);
}
