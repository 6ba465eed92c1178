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
#include <vector>

class MemoryDriver : public GraphicDriverBase, public GraphicDriverMode, public GraphicDriverPixel {
public:
    struct Mode {
        uint32_t width, height, bits;
        bool linear;
    };

    static constexpr uint32_t physicalBase = 0x40000000;

    explicit MemoryDriver(std::vector<Mode> modes)
        : m_modes(std::move(modes))
    {
        for (size_t i = 0; i < m_modes.size(); ++i) {
            size_t const bytes = size_t(pitch(uint32_t(i))) * m_modes[i].height;
            void* canvas = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            m_canvases.push_back(static_cast<uint8_t*>(canvas));
        }
        FakeKernel& kernel = FakeKernel::start();
        kernel.answer(KernelCall::vmemMapPhysical, [this](KernelCallBlock& block) {
            uint32_t const index = (block.physicalAddress - physicalBase) >> 24;
            block.result = index < m_canvases.size() ? uint32_t(uintptr_t(m_canvases[index])) : 0;
            ++maps;
        });
        kernel.answer(KernelCall::vmemFree, [this, &kernel](KernelCallBlock& block) {
            for (uint8_t* canvas : m_canvases)
                if (block.vmemAddress == uint32_t(uintptr_t(canvas))) {
                    ++frees;
                    return;
                }
            kernel.defaultAnswer(block);
        });
    }

    ~MemoryDriver() override
    {
        FakeKernel::start().reset();
        for (size_t i = 0; i < m_modes.size(); ++i)
            munmap(m_canvases[i], size_t(pitch(uint32_t(i))) * m_modes[i].height);
    }

    GraphicDriverBase* lower() override { return nullptr; }
    GraphicDriverMode* modeInterface() override { return this; }
    GraphicDriverPixel* pixelInterface() override { return this; }
    GraphicDriverDraw* drawInterface() override { return nullptr; }
    GraphicDriverPoly* polyInterface() override { return nullptr; }
    GraphicDriverCursor* cursorInterface() override { return nullptr; }

    bool setMode(uint32_t mode) override
    {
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
        if (mode >= m_modes.size())
            return;
        out->width = m_modes[mode].width;
        out->height = m_modes[mode].height;
        out->bytesPerLine = pitch(mode);
        out->linearFrameBuffer = m_modes[mode].linear;
        out->physicalAddress = physicalBase + (mode << 24);
        out->setDirectColour(m_modes[mode].bits, 0, 0, 0);
    }

    void setPixel(int32_t x, int32_t y, uint32_t colour) override
    {
        ++pixelWrites;
        switch (bytesPerPixel()) {
        case 1:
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
    uint8_t* line(int32_t y) { return m_canvases[m_current] + size_t(y) * pitch(m_current); }
    uint32_t pitch(uint32_t mode) const { return (m_modes[mode].width * ((m_modes[mode].bits + 7) / 8) + 15) & ~15u; }
    uint32_t bytesPerPixel() const { return (m_modes[m_current].bits + 7) / 8; }
    // The pixels of the current mode, row by row.
    std::vector<uint32_t> pixels()
    {
        std::vector<uint32_t> all;
        for (uint32_t y = 0; y < height(); ++y)
            for (uint32_t x = 0; x < width(); ++x)
                all.push_back(getPixel(int32_t(x), int32_t(y)));
        return all;
    }

    bool refuseModes = false;
    int modeSets = 0;
    int maps = 0;
    int frees = 0;
    int pixelWrites = 0;

private:
    std::vector<Mode> m_modes;
    std::vector<uint8_t*> m_canvases;
    uint32_t m_current = 0;
};
