#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/MemBufferStream.h"
#include "copyengine/image/FilterBase.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// An output stream that lends its own buffer: a producer takes the buffer with
// getBuffer, fills it and hands it back with commit, so the bytes are written
// only once. Between the two the stream is locked; getBuffer, eof and the plain
// write are refused then, commit outside it, each with a WARNING line.
// Other images call these by slot, so their order is fixed. The stream is an
// OutStrm first: its table holds the destructor (slot 1), OutStrm's write (2),
// then the operations below from doGetBuffer (3) to eof (9).
class COPYENGINE_API OutFilterBase : public OutStrm, public FilterBase {
public:
    ~OutFilterBase() override;

    // Lends the space to fill: the buffer's data and capacity.
    virtual void doGetBuffer(Ref<MemBufferStream>* out) = 0;
    // Takes the first count bytes of the lent buffer; answers the bytes accepted.
    virtual uint32_t doCommit(uint32_t count) = 0;
    // The plain write, through one lent buffer: at most its capacity is taken, and
    // a write of 0 bytes ends the data. It does not lock.
    virtual uint32_t plainWrite(void const* source, uint32_t count);
    // No more data will come.
    virtual void doEof() = 0;
    // Guarded forms of the three above.
    virtual void getBuffer(Ref<MemBufferStream>* out);
    virtual uint32_t commit(uint32_t count);
    virtual void eof();

    // The plain write, refused while locked (0).
    uint32_t write(void const* source, uint32_t count) override;

protected:
    OutFilterBase() = default;
};
