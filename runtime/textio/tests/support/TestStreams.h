#pragma once

// Byte streams over host memory for tests of the text layer and its users.

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Hands out the given bytes, at most `chunk` per read.
class BytesInStrm final : public InStrm {
public:
    static Ref<BytesInStrm> create(std::string bytes, uint32_t chunk = 0xFFFFFFFFu)
    {
        return Ref<BytesInStrm>(new BytesInStrm(std::move(bytes), chunk));
    }

    uint32_t read(void* destination, uint32_t count) override
    {
        ++reads;
        uint32_t left = uint32_t(m_bytes.size() - m_position);
        uint32_t taken = std::min({ count, left, m_chunk });
        std::memcpy(destination, m_bytes.data() + m_position, taken);
        m_position += taken;
        return taken;
    }

    uint32_t position() const { return m_position; }
    uint32_t reads = 0;

private:
    BytesInStrm(std::string bytes, uint32_t chunk)
        : m_bytes(std::move(bytes))
        , m_chunk(chunk)
    {
    }

    std::string m_bytes;
    uint32_t m_chunk;
    uint32_t m_position = 0;
};

// Records every write as one piece (writes of several threads one after the
// other); accepts at most `accept` bytes per write.
class CaptureOutStrm final : public OutStrm {
public:
    static Ref<CaptureOutStrm> create(uint32_t accept = 0xFFFFFFFFu)
    {
        return Ref<CaptureOutStrm>(new CaptureOutStrm(accept));
    }

    uint32_t write(void const* source, uint32_t count) override
    {
        uint32_t taken = std::min(count, accept);
        std::lock_guard<std::mutex> guard(m_mutex);
        pieces.emplace_back(static_cast<char const*>(source), taken);
        return taken;
    }

    std::string text() const
    {
        std::string all;
        for (auto const& piece : pieces)
            all += piece;
        return all;
    }

    std::vector<std::string> pieces;
    uint32_t accept;

private:
    explicit CaptureOutStrm(uint32_t acceptCount)
        : accept(acceptCount)
    {
    }

    std::mutex m_mutex;
};
