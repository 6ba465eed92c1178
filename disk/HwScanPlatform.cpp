#include "disk/HwScanPlatform.h"

#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/services/Hosting.h"

namespace {
constexpr uint32_t hostDrivesPauseMs = 1000;
// A pause looks at the hardware this often.
constexpr uint32_t sleepSliceMs = 100;
}

Ref<HwScanPlatform> HwScanPlatform::create()
{
    return Ref<HwScanPlatform>(new HwScanPlatform());
}

HwScanPlatform::~HwScanPlatform() = default;

void HwScanPlatform::startProgram(Ref<String> program)
{
    Binary::create(program);
}

void HwScanPlatform::sleep(uint32_t milliseconds)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    for (;;) {
        uint32_t const passed = Sys::info(SysInfo::ticks) - began;
        if (passed >= milliseconds || hardwareGone())
            return;
        uint32_t const left = milliseconds - passed;
        Thd::sleep(left < sleepSliceMs ? left : sleepSliceMs);
    }
}

bool HwScanPlatform::waitForNode(Ref<DeviceClient> const& node, uint32_t milliseconds)
{
    return node && node->wait(milliseconds);
}

bool HwScanPlatform::hardwareGone()
{
    return machineHardwareGone();
}

void HwScanPlatform::restartHostDrives()
{
    // The drives are offered by the process, whichever administration object
    // started them.
    Ref<W32BlockDevAdmin> admin = W32BlockDevAdmin::create();
    if (!admin)
        return;
    admin->stop();
    sleep(hostDrivesPauseMs);
    admin->start();
}
