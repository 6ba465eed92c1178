#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// What an image creation is asked to do: plain values that the task reads again
// while it runs, so a change takes effect at its next read. Each field is one
// byte, word or reference, read and written without a lock.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API BackupSettings : public Object {
public:
    // Name "Korvane Backup " and the tick count, no comment, no verify, buffers of
    // 0x20000 bytes, a block-stream image without compression, errors not
    // deferred, overlapped transfers, used areas only.
    static Ref<BackupSettings> create();

    ~BackupSettings() override;

    virtual void setName(Ref<String> name) = 0;
    virtual Ref<String> getName() = 0;
    virtual void setComment(Ref<String> comment) = 0;
    virtual Ref<String> getComment() = 0;
    virtual void setVerify(bool verify) = 0;
    virtual bool getVerify() = 0;
    virtual void setBufferBytes(uint32_t bytes) = 0;
    virtual uint32_t getBufferBytes() = 0;
    virtual void setPlainImage(bool plain) = 0;
    virtual bool getPlainImage() = 0;
    virtual void setCompression(bool compression) = 0;
    virtual bool getCompression() = 0;
    virtual void setDeferErrors(bool defer) = 0;
    virtual bool getDeferErrors() = 0;
    virtual void setOverlapIo(bool overlap) = 0;
    virtual bool getOverlapIo() = 0;
    virtual void setUsedOnly(bool usedOnly) = 0;
    virtual bool getUsedOnly() = 0;

protected:
    BackupSettings() = default;
};
