#pragma once

// Byte streams in host memory for the geometry tests.

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <algorithm>
#include <cstring>
#include <string>

class MemoryOut final : public OutStrm {
public:
    uint32_t write(void const* source, uint32_t count) override
    {
        bytes.append(static_cast<char const*>(source), count);
        return count;
    }
    std::string bytes;
};

// Hands the bytes out a few at a time, as a message stream may.
class MemoryIn final : public InStrm {
public:
    explicit MemoryIn(std::string bytes)
        : bytes(std::move(bytes))
    {
    }
    uint32_t read(void* destination, uint32_t count) override
    {
        uint32_t const taken = std::min<uint32_t>({ count, uint32_t(bytes.size() - position), 5 });
        std::memcpy(destination, bytes.data() + position, taken);
        position += taken;
        return taken;
    }
    std::string bytes;
    size_t position = 0;
};
