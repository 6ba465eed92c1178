#include "platform/random/Random.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {
std::vector<uint32_t> draw(uint32_t seed, uint32_t bound, int count)
{
    FakeKernel::start();
    Ref<Random> random = Random::create();
    random->seed(seed);
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i)
        values.push_back(random->next(bound));
    return values;
}
}

TEST(RandomTest, TheSameSeedGivesTheSameNumbersAndOtherSeedsOthers)
{
    EXPECT_EQ(draw(1234, 0xFFFFFFFF, 16), draw(1234, 0xFFFFFFFF, 16));
    EXPECT_NE(draw(1234, 0xFFFFFFFF, 16), draw(1235, 0xFFFFFFFF, 16));
    std::vector<uint32_t> const values = draw(0, 0xFFFFFFFF, 64);
    EXPECT_EQ(std::set<uint32_t>(values.begin(), values.end()).size(), values.size());
}

TEST(RandomTest, DrawsStayWithinTheBoundAndReachBothEnds)
{
    for (uint32_t bound : { 0u, 1u, 6u, 255u }) {
        std::vector<uint32_t> const values = draw(bound * 77 + 5, bound, 4000);
        std::set<uint32_t> seen(values.begin(), values.end());
        EXPECT_EQ(*seen.rbegin(), bound);
        EXPECT_EQ(*seen.begin(), 0u);
        if (bound < 10) {
            EXPECT_EQ(seen.size(), bound + 1) << bound;
        }
    }
}

namespace {
class CountingRandom final : public Random {
public:
    void seed(uint32_t value) override { m_next = value; }
    uint32_t next(uint32_t) override { return m_next++; }

private:
    uint32_t m_next = 0;
};
Ref<Random> makeCounting()
{
    return Ref<Random>(new CountingRandom());
}
}

TEST(RandomTest, AnInstalledFactoryReplacesThePlatformGenerator)
{
    FakeKernel::start();
    EXPECT_EQ(Random::setFactory(&makeCounting), nullptr);
    Ref<Random> random = Random::create();
    random->seed(41);
    EXPECT_EQ(random->next(0xFFFFFFFF), 41u);
    EXPECT_EQ(Random::setFactory(nullptr), &makeCounting);
}
