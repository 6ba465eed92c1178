/*
 * Each mode gets its own anonymous mapping, which the constructor registers under its address in a
 * static table shared by the live drivers. The same constructor installs fake kernel answers that
 * look in that table, so a frame-buffer back-end that maps a canvas's physical address is handed
 * the canvas itself. Pixel calls go straight to the canvas of the current mode, which setMode
 * chooses. The destructor takes the canvases out of the table, and the driver that empties it also
 * resets the fake kernel.
 */
#pragma once

// A display driver plug-in for tests: modes over canvases in host memory, with
// single pixels always and, when asked, a linear frame buffer that the
// frame-buffer back-ends map through the fake kernel's VMem::map.

#include "platform/displaydriver/GraphicDriverBase.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

class MemoryDriver : public GraphicDriverBase, public GraphicDriverMode, public GraphicDriverPixel {
public:
    struct Mode {
        uint32_t width, height, bits;
        bool linear;
    };

    // Every live driver's canvases by physical address, for the fake kernel's VMem::map.
    static std::map<uint32_t, uint8_t*>& canvasesByAddress()
    {
        static std::map<uint32_t, uint8_t*> canvases;
        return canvases;
    }

    explicit MemoryDriver(std::vector<Mode> modes)
        : m_modes(std::move(modes))
    {
        // A canvas's index is its mode's index, so the two vectors must stay in step for as long
        // as the driver lives.
        for (size_t i = 0; i < m_modes.size(); ++i) {
            size_t const bytes = size_t(pitch(uint32_t(i))) * m_modes[i].height;
            void* canvas = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            m_canvases.push_back(static_cast<uint8_t*>(canvas));
            // The canvas's own address stands for its physical address.
            canvasesByAddress()[uint32_t(uintptr_t(canvas))] = static_cast<uint8_t*>(canvas);
        }
        FakeKernel& kernel = FakeKernel::start();
        // Only a registered canvas can be mapped, and its address comes back unchanged; another
        // address gets 0. The count rises in both cases. The answer captures nothing of this
        // driver, so it still works for other drivers once this one is gone.
        kernel.answer(KernelCall::vmemMapPhysical, [](KernelCallBlock& block) {
            auto const found = canvasesByAddress().find(block.physicalAddress);
            block.result = found != canvasesByAddress().end() ? block.physicalAddress : 0;
            ++mapCount();
        });
        // Freeing a canvas is counted but leaves the memory mapped, because the destructor unmaps
        // it. Other addresses belong to the fake kernel and take its usual answer.
        kernel.answer(KernelCall::vmemFree, [&kernel](KernelCallBlock& block) {
            if (canvasesByAddress().count(block.vmemAddress)) {
                ++freeCount();
                return;
            }
            kernel.defaultAnswer(block);
        });
    }

    // Shared by all drivers and never cleared here, so a test should compare against the value it
    // started from or reset it through the reference.
    static int& mapCount()
    {
        static int count = 0;
        return count;
    }

    static int& freeCount()
    {
        static int count = 0;
        return count;
    }

    ~MemoryDriver() override
    {
        for (size_t i = 0; i < m_modes.size(); ++i) {
            canvasesByAddress().erase(uint32_t(uintptr_t(m_canvases[i])));
            // The length is worked out as in the constructor, so the whole mapping goes.
            munmap(m_canvases[i], size_t(pitch(uint32_t(i))) * m_modes[i].height);
        }
        // While another driver still has canvases registered, it needs the answers installed in
        // the kernel.
        if (canvasesByAddress().empty())
            FakeKernel::start().reset();
    }

    GraphicDriverBase* lower() override { return nullptr; }
    GraphicDriverMode* modeInterface() override { return this; }
    GraphicDriverPixel* pixelInterface() override { return this; }
    GraphicDriverDraw* drawInterface() override { return nullptr; }
    GraphicDriverPoly* polyInterface() override { return nullptr; }
    GraphicDriverCursor* cursorInterface() override { return nullptr; }

    bool setMode(uint32_t mode) override
    {
        // Refused attempts count too. A refusal leaves the current mode as it was.
        ++modeSets;
        if (mode >= m_modes.size() || refuseModes)
            return false;
        m_current = mode;
        return true;
    }
    void loadPalette(uint32_t) override {}
    uint32_t currentMode() override { return m_current; }
    uint32_t modeCount() override { return uint32_t(m_modes.size()); }
    void modeInfo(uint32_t mode, ModeInfo* out) override
    {
        std::memset(out, 0, sizeof *out);
        // An unknown mode yields an all-zero description.
        if (mode >= m_modes.size())
            return;
        out->width = m_modes[mode].width;
        out->height = m_modes[mode].height;
        out->bytesPerLine = pitch(mode);
        out->linearFrameBuffer = m_modes[mode].linear;
        out->physicalAddress = uint32_t(uintptr_t(m_canvases[mode]));
        out->setDirectColour(m_modes[mode].bits, 0, 0, 0);
    }

    void setPixel(int32_t x, int32_t y, uint32_t colour) override
    {
        // Coordinates are not checked, so the caller must keep them inside the current mode.
        ++pixelWrites;
        switch (bytesPerPixel()) {
        case 1:
            // Only the low bits that fit are kept: 0x123456 is stored as 0x56 here.
            line(y)[x] = uint8_t(colour);
            break;
        case 2:
            reinterpret_cast<uint16_t*>(line(y))[x] = uint16_t(colour);
            break;
        default:
            reinterpret_cast<uint32_t*>(line(y))[x] = colour;
        }
    }
    uint32_t getPixel(int32_t x, int32_t y) override
    {
        switch (bytesPerPixel()) {
        case 1:
            return line(y)[x];
        case 2:
            return reinterpret_cast<uint16_t*>(line(y))[x];
        default:
            return reinterpret_cast<uint32_t*>(line(y))[x];
        }
    }

    uint32_t width() const { return m_modes[m_current].width; }
    uint32_t height() const { return m_modes[m_current].height; }
    // Since modes do not share canvases, pixels drawn in one mode are still there after switching
    // away and back.
    uint8_t* line(int32_t y) { return m_canvases[m_current] + size_t(y) * pitch(m_current); }
    // Bytes per line, rounded up to a multiple of 16. A width of 100 at 15 bits takes 2 bytes a
    // pixel, so 200 bytes become 208.
    uint32_t pitch(uint32_t mode) const { return (m_modes[mode].width * ((m_modes[mode].bits + 7) / 8) + 15) & ~15u; }
    uint32_t bytesPerPixel() const { return (m_modes[m_current].bits + 7) / 8; }
    // The pixels of the current mode, row by row.
    std::vector<uint32_t> pixels()
    {
        // Pixel (x, y) ends up at y * width + x, without the padding that pitch adds to a line.
        std::vector<uint32_t> all;
        for (uint32_t y = 0; y < height(); ++y)
            for (uint32_t x = 0; x < width(); ++x)
                all.push_back(getPixel(int32_t(x), int32_t(y)));
        return all;
    }

    // A test sets this to make every setMode fail.
    bool refuseModes = false;
    int modeSets = 0;
    int pixelWrites = 0;

private:
    std::vector<Mode> m_modes;
    std::vector<uint8_t*> m_canvases;
    uint32_t m_current = 0;
};
