#include "platform/random/Random.h"

namespace {

Random::Factory installedFactory = nullptr;

// A 64-bit state stepped by a Weyl sequence and mixed (splitmix); a draw is
// scaled to the bound by a multiplication, so that no division is needed.
class PlatformRandom final : public Random {
public:
    void seed(uint32_t value) override { m_state = value; }

    uint32_t next(uint32_t bound) override
    {
        m_state += 0x9E3779B97F4A7C15ull;
        uint64_t mixed = m_state;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        mixed ^= mixed >> 31;
        uint32_t const drawn = uint32_t(mixed >> 32);
        if (bound == 0xFFFFFFFF)
            return drawn;
        return uint32_t((uint64_t(drawn) * (uint64_t(bound) + 1)) >> 32);
    }

private:
    uint64_t m_state = 0;
};

}

Random::~Random() = default;

Ref<Random> Random::create()
{
    if (installedFactory)
        return installedFactory();
    return Ref<Random>(new PlatformRandom());
}

Random::Factory Random::setFactory(Factory factory)
{
    Factory const previous = installedFactory;
    installedFactory = factory;
    return previous;
}
