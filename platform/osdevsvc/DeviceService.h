#pragma once

#include "platform/osdevsvc/OsdevsvcApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// A driver's device node: registered under a name when it is made, engaged once the
// driver is done with its start (its disks offered). Clients (DeviceClient) that
// wait for the node are released by the engagement, and later ones pass at once.
// The node goes when the last reference goes. Other images call the operations by
// slot, so their order is fixed.
class OSDEVSVC_API DeviceService : public Object {
public:
    // Empty when the name is empty or too long, or no port or thread can be had.
    static Ref<DeviceService> create(Ref<String> name);

    ~DeviceService() override;

    // Makes the node ready; later calls do nothing.
    virtual void engage() = 0;

protected:
    DeviceService() = default;
};
