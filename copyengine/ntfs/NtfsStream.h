#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"

#include <cstdint>

// A stream over the value of one attribute, readable and writable from a position
// that seek keeps within the value's size. It has an input and an output face,
// each an Object; its counts live in the input face, and the reference
// operations of both faces lead there.
class COPYENGINE_API NtfsStream : public InStrm, public OutStrm {
public:
    ~NtfsStream() override;

    // Moves to the position, cut at the size; answers the position reached.
    virtual uint64_t seek(uint64_t position);
    virtual uint64_t position();
    virtual uint64_t size() = 0;

    KORVANE_REFCOUNT_OVERRIDES();

protected:
    NtfsStream() = default;

    // Bytes from the position to the end, at most count.
    uint32_t remaining(uint32_t count);

    uint64_t m_position = 0;
};
