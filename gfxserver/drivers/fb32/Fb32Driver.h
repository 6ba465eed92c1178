#pragma once

#include "gfxserver/layers/FrameLines.h"
#include "platform/displaydriver/GraphicDriverBase.h"
#include "platform/hostcall/HostCall.h"
#include "runtime/Export.h"

#include <cstdint>

// The display driver of the hosted system: 32-bit pixels in the host's video
// memory, drawn while the memory is locked and reported changed on unlock. Its
// modes are the host's; a mode is set only when the host's video memory is in it.
// Every operation is clipped to the mode, since the memory is the host's own.
class Fb32Driver final : public GraphicDriverBase,
                         public GraphicDriverMode,
                         public GraphicDriverPixel,
                         public GraphicDriverDraw,
                         public GraphicDriverPoly {
public:
    static constexpr uint32_t modeTotal = 4;

    Fb32Driver();
    ~Fb32Driver() override;

    GraphicDriverBase* lower() override;
    GraphicDriverMode* modeInterface() override;
    GraphicDriverPixel* pixelInterface() override;
    GraphicDriverDraw* drawInterface() override;
    GraphicDriverPoly* polyInterface() override;
    GraphicDriverCursor* cursorInterface() override;

    bool setMode(uint32_t mode) override;
    void loadPalette(uint32_t value) override;
    uint32_t currentMode() override;
    uint32_t modeCount() override;
    void modeInfo(uint32_t mode, ModeInfo* out) override;

    void setPixel(int32_t x, int32_t y, uint32_t colour) override;
    uint32_t getPixel(int32_t x, int32_t y) override;

    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override;
    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset) override;
    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) override;
    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) override;
    void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy) override;

    void setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count) override;
    void getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count) override;
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override;
    void fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count) override;
    void writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count) override;
    void readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count) override;
    void copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count) override;
    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override;

private:
    // A span cut to the screen: its first and last pixel and how many were cut on the left.
    struct Cut {
        int32_t x1;
        int32_t x2;
        uint32_t skipped;
    };

    bool lock();
    // Ends a lock; the rectangle widens with every change marked meanwhile.
    void unlock();
    void changed(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool cut(int32_t x1, int32_t y, int32_t x2, Cut* out) const;
    bool onScreen(int32_t x, int32_t y) const;
    void fillSpanLocked(int32_t x1, int32_t y, int32_t x2, uint32_t colour);
    void writeSpanLocked(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index);
    void readSpanLocked(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index);
    void copySpanLocked(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy);

    HostCall::LockVideo m_lock;
    HostCall::UnlockVideo m_unlock;
    uint32_t m_mode = 0;
    bool m_modeSet = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t* m_address = nullptr;
    uint32_t m_pitch = 0;
    uint8_t** m_lines = nullptr;
    FrameLines<uint32_t> m_frame;
    HostCall::VideoRect m_changed {};
    bool m_hasChanged = false;
};

// The plug-in's one export: a new driver, owned by the caller.
extern "C" KORVANE_DLL_EXPORT GraphicDriverBase* _Create();
