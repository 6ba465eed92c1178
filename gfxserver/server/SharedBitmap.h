#pragma once

#include "gfxserver/server/BitmapFace.h"
#include "runtime/Ref.h"
#include "runtime/ShMem.h"

#include <cstdint>

// Pixel memory that a client and the server both see: height x bytes per line
// bytes of shared memory.
class SharedBitmap final : public BitmapFace {
public:
    // Most bytes one bitmap may take.
    static constexpr uint64_t maxBytes = 64u << 20;

    // Empty when the size is 0 or too large, or no memory can be had.
    static Ref<SharedBitmap> create(Dim size, uint32_t format, uint32_t bytesPerLine);

    ~SharedBitmap() override;

    uint32_t memoryId();
    // Lets the client's process open the memory.
    void mapFor(uint32_t clientValue);

    Dim size() override;
    uint8_t* pixels() override;
    uint32_t bytesPerLine() override;
    uint32_t format() override;
    uint32_t globalId() override;
    void setGlobalId(uint32_t id) override;

private:
    SharedBitmap(Ref<ShMem> memory, Dim size, uint32_t format, uint32_t bytesPerLine);

    Ref<ShMem> m_memory;
    Dim m_size;
    uint32_t m_format;
    uint32_t m_bytesPerLine;
    uint32_t m_globalId = 0;
};
