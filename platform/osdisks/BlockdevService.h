#pragma once

#include "platform/osdisks/BlockDevice.h"
#include "platform/osdisks/OsdisksApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// A disk published under a name: a port of that name whose own thread answers the
// disk request protocol by calling the disk's BlockDevice operations. Clients reach
// it with BlockDev::create (name). Each client connection has its own attached
// memory. The disk is offered until withdraw or the last reference goes.
class OSDISKS_API BlockdevService : public Object {
public:
    // Empty when the name cannot be registered or no thread can be had.
    static Ref<BlockdevService> create2(Ref<String> name, Ref<BlockDevice> device);

    ~BlockdevService() override;

    // Takes the disk off its name and closes its clients' connections; returns once
    // the service thread no longer uses the device. Later calls do nothing.
    virtual void withdraw() = 0;

protected:
    BlockdevService() = default;
};
