#include "hostkernel/devices/HostCounters.h"

#include "hostkernel/devices/HostHandles.h"
#include "platform/hostcall/HostCall.h"

#include <atomic>

namespace HostKernel {

static_assert(HostCall::hasShape<HostCall::Counters::CountCopies>(&hostCountCopies), "countCopies");
static_assert(HostCall::hasShape<HostCall::Counters::CopiesCounted>(&hostCopiesCounted), "copiesCounted");

namespace {
std::atomic<uint64_t> copied { 0 };
}

void countCopiedBytes(uint64_t bytes)
{
    copied.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t copiedBytes()
{
    return copied.load(std::memory_order_relaxed);
}

extern "C" {

KORVANE_HOST_FUNCTION void hostCountCopies(uint32_t bytes)
{
    countCopiedBytes(bytes);
}

KORVANE_HOST_FUNCTION uint64_t hostCopiesCounted()
{
    return copiedBytes();
}
}

void* hostCountersFunction(char const* name)
{
    using namespace HostCall::Counters;
    static NamedFunction const functions[] = {
        { countCopiesName, reinterpret_cast<void*>(&hostCountCopies) },
        { copiesCountedName, reinterpret_cast<void*>(&hostCopiesCounted) },
    };
    return findNamedFunction(functions, name);
}

}
