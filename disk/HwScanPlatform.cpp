#include "disk/HwScanPlatform.h"

#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "runtime/Thd.h"

namespace {
constexpr uint32_t hostDrivesPauseMs = 1000;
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
    Thd::sleep(milliseconds);
}

bool HwScanPlatform::waitForNode(Ref<DeviceClient> const& node, uint32_t milliseconds)
{
    return node && node->wait(milliseconds);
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
