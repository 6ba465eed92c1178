#include "hostkernel/machine/MachineCommands.h"

#include "hardware/device/HardwareBus.h"
#include "hostkernel/devices/HostRunReport.h"
#include "hostkernel/machine/HostLog.h"
#include "hostkernel/machine/MachineFlags.h"
#include "hostkernel/machine/PacketSource.h"

#include <ctime>
#include <sched.h>
#include <unistd.h>

namespace HostKernel {

uint32_t tickCount()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

bool sharedMachineAnswer(uint32_t number, uint32_t& answer)
{
    switch (number) {
    case 0:
        answer = tickCount();
        return true;
    case 6:
        answer = 1000;
        return true;
    case 11:
        answer = bootFlags();
        return true;
    case 40:
        answer = hardwareBus() ? 0 : 1; // 0 on a simulated machine, 1 hosted
        return true;
    case 41:
        answer = hardwareBus() && hardwareBus()->gone() ? 1 : 0;
        return true;
    case 0x8002:
    case 0x4000:
        // 0x4000 asks for a restart: on this host it ends the host, never the machine.
        hostEnd(0);
    case 0x8003:
        answer = takeSoftReset();
        return true;
    case 0x4006:
        sched_yield();
        answer = 0;
        return true;
    default:
        return false;
    }
}

uint32_t machineCommand(uint32_t command, uint32_t, uint32_t, uint32_t, uint32_t)
{
    uint32_t answer = 0;
    if (sharedMachineAnswer(command, answer))
        return answer;
    if (command == 0xC000) {
        uint32_t size = 0;
        // Every such call loads the packet again.
        return reinterpret_cast<uint32_t>(W32GetAddonAddress(&size));
    }
    return 0;
}

uint32_t machineQuery(uint32_t, void*)
{
    return 0;
}

void hostEnd(int code)
{
    hostLogFlush();
    _exit(endOfRunStatus(code));
}

}
