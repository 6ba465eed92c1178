#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class DeviceClient;

// What the drive scan takes from outside the application: the start of the disk
// driver services, time (its pauses and its waits for device nodes), whether the
// machine's hardware is gone, and the host's drives. create makes the system's; tests put in their own (no programs,
// shorter time) by deriving.
class HwScanPlatform : public Object {
public:
    // Empty when no memory can be had.
    static Ref<HwScanPlatform> create();

    ~HwScanPlatform() override;

    // Starts a driver service by program name through the program loader; whether
    // it started is not looked at.
    virtual void startProgram(Ref<String> program);
    // Sleeps; the system's ends early once the machine's hardware is gone.
    virtual void sleep(uint32_t milliseconds);
    // Waits for the device node's driver to engage it: true when it did in time.
    virtual bool waitForNode(Ref<DeviceClient> const& node, uint32_t milliseconds);
    // True once the simulated machine's hardware is gone for good: no service
    // engages a node or offers a drive any more.
    virtual bool hardwareGone();
    // Offers the host's drives anew under the host drive names: the host's drive
    // administration is stopped, 1000 ms pass, and it starts again.
    virtual void restartHostDrives();

protected:
    HwScanPlatform() = default;
};
