#pragma once

#include "runtime/InStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// An input stream over a process's start block (the start data the kernel
// copied into the process). A read that would pass the end reads nothing.
class StartBlockStream : public InStrm {
public:
    // Over the calling process's start data; empty when memory is short.
    static Ref<StartBlockStream> create();
    static Ref<StartBlockStream> create(void const* data, uint32_t size);

    // n bytes, or 0 when fewer than n remain.
    uint32_t read(void* destination, uint32_t count) override;
    virtual uint32_t size();
    virtual uint32_t position();
    // Ignored unless position < size.
    virtual void setPosition(uint32_t position);
    virtual void const* data();

private:
    StartBlockStream(void const* data, uint32_t size);

    uint8_t const* m_data;
    uint32_t m_size;
    uint32_t m_position = 0;
};
