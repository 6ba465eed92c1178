#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// What an image restore is asked to do; plain values, like BackupSettings.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API RestoreSettings : public Object {
public:
    // Name "Korvane Backup " and the tick count, no comment, no verify, buffers of
    // 0x20000 bytes, overlapped transfers, no resize.
    static Ref<RestoreSettings> create();

    ~RestoreSettings() override;

    virtual void setName(Ref<String> name) = 0;
    virtual Ref<String> getName() = 0;
    virtual void setComment(Ref<String> comment) = 0;
    virtual Ref<String> getComment() = 0;
    virtual void setVerify(bool verify) = 0;
    virtual bool getVerify() = 0;
    virtual void setBufferBytes(uint32_t bytes) = 0;
    virtual uint32_t getBufferBytes() = 0;
    virtual void setOverlapIo(bool overlap) = 0;
    virtual bool getOverlapIo() = 0;
    // Grow the last partition of each target to the target's size afterwards.
    virtual void setResize(bool resize) = 0;
    virtual bool getResize() = 0;

protected:
    RestoreSettings() = default;
};
