#pragma once

#include "disk/DriveList.h"
#include "disk/HwScanPlatform.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"

#include <cstdint>

// The body of the "HW Thread": on the system's own medium it starts the disk driver
// services and waits for the device nodes they register (no longer once the
// machine's hardware is gone); then, for every rescan asked for, it scans the
// drive names and fills the drive registry. It never ends.
class HwScanExec : public Exec {
public:
    // Boot flags (System information 11) that keep a bus's driver service from
    // being started.
    static constexpr uint32_t noAta = 0x10;
    static constexpr uint32_t noScsi = 0x20;
    static constexpr uint32_t noAhci = 0x200;
    static constexpr uint32_t noFireWire = 0x800;

    // The longest wait for one device node.
    static constexpr uint32_t nodeWaitMs = 30000;

    HwScanExec(Ref<HwScanPlatform> const& platform, Ref<DriveList::ScanSignals> const& signals);

    void run() override;

    // One scan: the registry's list replaced by the drives that open now.
    void scanDrives();

private:
    // Starts the driver services the boot flags allow and waits for their nodes.
    void startServices();
    // Waits for each device node of the bus that exists (instances 0-15); with a
    // label, the waits are logged under it.
    void waitForNodes(char const* bus, char const* label);
    // The platform's sleep, unless the hardware is gone.
    void pause(uint32_t milliseconds);

    Ref<HwScanPlatform> m_platform;
    Ref<DriveList::ScanSignals> m_signals;
};
