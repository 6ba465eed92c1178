#pragma once

#include "platform/displaydriver/DriverRecords.h"
#include "runtime/Mem.h"

#include <cstdint>

// Drawing on pixels in memory, one line table entry per screen line: the
// mechanism of the frame-buffer back-ends and of drivers that draw into video
// memory. Coordinates are not checked (callers clip first); without lines bound
// nothing is drawn and pixels read as 0.
template <class Pixel> class FrameLines {
public:
    // Copies of at least this many bytes are split so that the long part starts
    // on an 8-byte boundary of the frame buffer.
    static constexpr uint32_t splitThreshold = 64;

    // Bytes of the first part of a split copy to or from frame-buffer address
    // address: 0 when the copy stays whole.
    static uint32_t splitHead(uintptr_t address, uint32_t bytes)
    {
        return bytes < splitThreshold ? 0 : 8 - uint32_t(address % 8);
    }

    void bind(uint8_t* const* lines) { m_lines = lines; }
    bool bound() const { return m_lines != nullptr; }

    Pixel* at(int32_t x, int32_t y) const { return reinterpret_cast<Pixel*>(m_lines[y]) + x; }

    void setPixel(int32_t x, int32_t y, uint32_t colour)
    {
        if (!m_lines)
            return;
        *at(x, y) = Pixel(colour);
    }
    uint32_t getPixel(int32_t x, int32_t y) const { return m_lines ? *at(x, y) : 0; }

    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
    {
        if (!m_lines)
            return;
        fill(at(x1, y), count(x1, x2), colour);
    }

    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset)
    {
        if (!m_lines)
            return;
        Pixel* const line = at(x1, y);
        Pixel const* const source = static_cast<Pixel const*>(pixels) + index;
        for (uint32_t k = 0; k < count(x1, x2); ++k)
            if (!driverBit(mask, bitOffset + k))
                line[k] = source[k];
    }

    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset)
    {
        if (!m_lines)
            return;
        Pixel* const line = at(x1, y);
        for (uint32_t k = 0; k < count(x1, x2); ++k)
            line[k] = Pixel(driverBit(bits, bitOffset + k) ? colour1 : colour0);
    }

    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits, uint32_t bitOffset)
    {
        if (!m_lines)
            return;
        Pixel* const line = at(x1, y);
        for (uint32_t k = 0; k < count(x1, x2); ++k)
            if (!driverBit(bits, bitOffset + k))
                line[k] = Pixel(colour);
    }

    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
    {
        if (!m_lines)
            return;
        Pixel* const target = at(x1, y);
        splitCopy(static_cast<Pixel const*>(pixels) + index, target, count(x1, x2) * sizeof(Pixel), target);
    }

    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) const
    {
        if (!m_lines)
            return;
        Pixel const* const source = at(x1, y);
        splitCopy(source, static_cast<Pixel*>(pixels) + index, count(x1, x2) * sizeof(Pixel), source);
    }

    void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
    {
        if (!m_lines)
            return;
        Mem::copy(at(x1, y), at(dx, dy), count(x1, x2) * sizeof(Pixel));
    }

    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
    {
        if (!m_lines)
            return;
        for (int32_t y = y1; y <= y2; ++y)
            *at(x, y) = Pixel(colour);
    }

    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
    {
        if (!m_lines)
            return;
        for (int32_t y = y1; y <= y2; ++y)
            fillSpan(x1, y, x2, colour);
    }

private:
    static uint32_t count(int32_t x1, int32_t x2) { return uint32_t(x2) - uint32_t(x1) + 1; }

    static void fill(uint8_t* target, uint32_t n, uint32_t colour) { Mem::fill8(target, n, uint8_t(colour)); }
    static void fill(uint16_t* target, uint32_t n, uint32_t colour) { Mem::fill16(target, n, uint16_t(colour)); }
    static void fill(uint32_t* target, uint32_t n, uint32_t colour) { Mem::fill32(target, n, colour); }

    static void splitCopy(void const* source, void* target, uint32_t bytes, void const* frameSide)
    {
        uint32_t const head = splitHead(reinterpret_cast<uintptr_t>(frameSide), bytes);
        if (head)
            Mem::copy(source, target, head);
        Mem::copy(static_cast<uint8_t const*>(source) + head, static_cast<uint8_t*>(target) + head, bytes - head);
    }

    uint8_t* const* m_lines = nullptr;
};
