#pragma once

#include "platform/random/OsrandomApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A generator of pseudo-random numbers: seeded with a number, it then draws
// numbers up to a bound. The same seed gives the same numbers. Other images call
// these by slot, so their order is fixed.
class OSRANDOM_API Random : public Object {
public:
    using Factory = Ref<Random> (*)();

    // The platform's generator (seeded with 0 until seed is called), or what the
    // installed factory makes. Empty when no memory can be had.
    static Ref<Random> create();
    // Makes create() use the factory from now on (null: the platform's generator
    // again); answers the factory it replaces.
    static Factory setFactory(Factory factory);

    ~Random() override;

    virtual void seed(uint32_t value) = 0;
    // A number from 0 to bound, both included.
    virtual uint32_t next(uint32_t bound) = 0;

protected:
    Random() = default;
};
