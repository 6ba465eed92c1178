#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Where a block stream reader delivers blocks. Other images call these by slot,
// so their order is fixed.
class COPYENGINE_API BlockSink : public Object {
public:
    // Takes one block: reads exactly blockSize() bytes from data. False when the
    // sink cannot take it now; nothing is read then.
    virtual bool put(uint64_t block, Ref<InStrm> data) = 0;
    virtual uint32_t blockSize() = 0;

protected:
    BlockSink() = default;
};
