#include "disk/DriveDiscovery.h"

#include "disk/DriveList.h"
#include "disk/HwScanExec.h"
#include "runtime/Thd.h"

namespace {
constexpr uint32_t hwThreadPriority = 8;
constexpr uint32_t hwThreadStackSize = 0x10000;
}

bool startHardwareThread()
{
    return startHardwareThread(HwScanPlatform::create());
}

bool startHardwareThread(Ref<HwScanPlatform> platform)
{
    Ref<DriveList::ScanSignals> signals = DriveList::ScanSignals::create();
    if (!platform || !signals)
        return false;
    Ref<HwScanExec> exec(new HwScanExec(platform, signals));
    Ref<Thd> thread = exec
        ? Thd::create(Ref<Exec>::upcast(exec), hwThreadPriority, hwThreadStackSize, String::create("HW Thread"))
        : Ref<Thd>();
    // A thread dropped before its start never runs.
    if (!thread || thread->id() == Thd::noId || !DriveList::setUp(signals))
        return false;
    thread->start();
    return true;
}
