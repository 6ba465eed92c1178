#pragma once

#include "platform/osdisks/BlockDevice.h"
#include "platform/osdisks/OsdisksApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// A disk published under a name: a port of that name whose own threads answer the
// disk request protocol by calling the disk's BlockDevice operations. Clients reach
// it with BlockDev::create (name). Each client connection has its own attached
// memory. The disk is offered until withdraw or the last reference goes.
class OSDISKS_API BlockdevService : public Object {
public:
    static constexpr uint32_t maxThreads = 8;

    // Empty when the name cannot be registered or no thread can be had. One thread
    // answers the requests one at a time.
    static Ref<BlockdevService> create2(Ref<String> name, Ref<BlockDevice> device);
    // Up to `threads` requests at once (at most maxThreads; fewer when threads
    // cannot be had): shared transfers through the attached memory overlap, so the
    // device must take several of them at once from different threads.
    static Ref<BlockdevService> create2(Ref<String> name, Ref<BlockDevice> device, uint32_t threads);

    ~BlockdevService() override;

    // Takes the disk off its name and closes its clients' connections; returns once
    // the service threads no longer use the device. Later calls do nothing.
    virtual void withdraw() = 0;

protected:
    BlockdevService() = default;
};
