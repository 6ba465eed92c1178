#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/Storable.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// A transformation of one image stream's data, recorded in the stream's
// descriptor: its stored form is what its store writes (storedSize bytes, the
// first four its id). Every filter is also a Storable, so that the descriptor
// can save and load it; its own operations follow those two in the table.
class COPYENGINE_API StreamFilter : public Storable {
public:
    // The stream seen through the filter; empty when the filter cannot read it.
    virtual Ref<InStrm> wrap(Ref<InStrm> stream) = 0;
    virtual uint32_t id() = 0;
    virtual uint32_t storedSize() = 0;

protected:
    StreamFilter() = default;
};
