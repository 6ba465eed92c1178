#include "hostkernel/machine/MachineFlags.h"

#include <atomic>

namespace HostKernel {

namespace {

std::atomic<uint8_t> softReset { 0 };
std::atomic<uint32_t> bootFlagWord { 0 };

}

bool w32RequestSoftReset()
{
    softReset.store(1);
    return false;
}

uint32_t takeSoftReset()
{
    return softReset.exchange(0);
}

void setBootFlags(uint32_t flags)
{
    bootFlagWord.store(flags);
}
uint32_t bootFlags()
{
    return bootFlagWord.load();
}

}
