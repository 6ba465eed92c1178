#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/InStrm.h"

#include <cstdint>

// An input stream over a block of memory that it does not own. Users point it at
// new bytes by setting the three fields.
class COPYENGINE_API DataBuffer : public InStrm {
public:
    DataBuffer();
    DataBuffer(void* data, uint32_t length);
    ~DataBuffer() override;

    uint32_t read(void* destination, uint32_t count) override;

    uint8_t* data;
    uint32_t position;
    uint32_t length;

private:
    DataBuffer(DataBuffer const&) = delete;
    DataBuffer& operator=(DataBuffer const&) = delete;
};
