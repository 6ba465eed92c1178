/*
 * Keeps the host's one bus in a plain pointer without a lock, so it has to be set before other
 * threads ask for it.
 */
#include "hardware/device/HardwareBus.h"

namespace HostKernel {

namespace {

HardwareBus* g_bus = nullptr;

}

HardwareBus* hardwareBus()
{
    return g_bus;
}

void setHardwareBus(HardwareBus* bus)
{
    g_bus = bus;
}

}
