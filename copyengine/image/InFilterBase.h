#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/DataBuffer.h"
#include "copyengine/image/FilterBase.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// An input stream that lends the bytes it has ready: a consumer takes them with
// getData, parses them where they lie and gives back with consume how many it
// used. Between the two the stream is locked; getData and the plain read are
// refused then, consume outside it, each with a WARNING line.
// Other images call these by slot, so their order is fixed. The stream is an
// InStrm first: its table holds the destructor (slot 1), InStrm's read (2), then
// doGetData (3), doConsume (4) and plainRead (5).
class COPYENGINE_API InFilterBase : public InStrm, public FilterBase {
public:
    ~InFilterBase() override;

    // Lends the bytes that are ready: the buffer's data and length. want is the
    // most the caller wants; all ones means any amount.
    virtual void doGetData(Ref<DataBuffer>* out, uint32_t want) = 0;
    // The first count lent bytes have been used.
    virtual void doConsume(uint32_t count) = 0;
    // The plain read: at most what the stream has ready. It does not lock.
    virtual uint32_t plainRead(void* destination, uint32_t count);

    // Guarded forms of the first two.
    void getData(Ref<DataBuffer>* out, uint32_t want);
    void consume(uint32_t count);

    // The plain read, refused while locked (0).
    uint32_t read(void* destination, uint32_t count) override;

    static constexpr uint32_t anyAmount = 0xFFFFFFFFu;

protected:
    InFilterBase() = default;
};
