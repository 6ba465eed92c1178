#include "copyengine/mbr/tests/support/MbrTestSupport.h"

#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"

namespace mbrtest {

namespace {

std::vector<uint8_t> g_values;
size_t g_nextValue = 0;
std::vector<uint32_t> g_seeds;
std::vector<uint32_t> g_bounds;

Ref<Random> makeListRandom()
{
    return Ref<Random>(new ListRandom());
}

}

void ListRandom::seed(uint32_t value)
{
    g_seeds.push_back(value);
}

uint32_t ListRandom::next(uint32_t bound)
{
    g_bounds.push_back(bound);
    uint8_t const value = g_nextValue < g_values.size() ? g_values[g_nextValue] : 0;
    ++g_nextValue;
    return value;
}

ScopedListRandom::ScopedListRandom(std::vector<uint8_t> values)
{
    g_values = std::move(values);
    g_nextValue = 0;
    g_seeds.clear();
    g_bounds.clear();
    m_previous = Random::setFactory(makeListRandom);
}

ScopedListRandom::~ScopedListRandom()
{
    Random::setFactory(m_previous);
}

std::vector<uint32_t> const& ScopedListRandom::seeds()
{
    return g_seeds;
}

std::vector<uint32_t> const& ScopedListRandom::bounds()
{
    return g_bounds;
}

void setTick(uint32_t tick)
{
    FakeKernel::start().answer(KernelCall::sysInfo,
                               [tick](KernelCallBlock& block) { block.result = block.sysArgs[0] == 0 ? tick : 0; });
}

}
