#pragma once

#include "platform/oshostdisks/OshostdisksApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// The host's drives as block devices under the names the drive scan looks for:
// "W32_PHYS_BD" + n for the host's disk n (0-255) and "W32_VOL_BD" + v for the volume
// of letter v (0 = A), n and v in hexadecimal. What start offers is offered by the
// process until stop, whichever administration object started it.
class OSHOSTDISKS_API W32BlockDevAdmin : public Object {
public:
    // Empty only when no memory is left.
    static Ref<W32BlockDevAdmin> create();

    ~W32BlockDevAdmin() override;

    // Offers every drive and volume the host has now (those offered before are
    // withdrawn first). Off the host nothing is offered.
    virtual void start() = 0;
    // Withdraws every drive and volume offered.
    virtual void stop() = 0;

protected:
    W32BlockDevAdmin() = default;
};
