#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/StreamFilter.h"

#include <cstdint>

// The record of a zlib-compressed stream. The engine has no zlib: the record is
// written and read, but no stream can be seen through it.
class COPYENGINE_API ZlibFilter : public StreamFilter {
public:
    static constexpr uint32_t filterId = 0x62696C5A; // "Zlib"

    ZlibFilter();
    ~ZlibFilter() override;

    // Writes the id.
    bool store(Ref<OutStrm> out) override;
    // The id has been read by the descriptor: nothing more to read.
    bool load(Ref<InStrm> in) override;
    // Always empty, with the ERROR line "ZLib support disabled".
    Ref<InStrm> wrap(Ref<InStrm> stream) override;
    uint32_t id() override;
    uint32_t storedSize() override;
};
