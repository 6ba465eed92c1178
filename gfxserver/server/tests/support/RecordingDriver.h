/*
 * Keeps a screen as a vector of 32-bit pixels and implements the display driver interfaces on it,
 * so tests can look at the result directly. A successful setMode() sizes the canvas and has to
 * come before pixel access. Spans, rectangles and lists all come down to setPixel() and
 * getPixel(), which do the clipping. Mode changes, palette loads, span copies and cursor calls are
 * also written to a text log, whose order tests can compare; other drawing shows only in the
 * canvas.
 */
#pragma once

// A display driver for the server's tests: 32-bit pixels in host memory, every
// interface offered or withheld as asked, and a log of the calls that matter.

#include "platform/displaydriver/GraphicDriverBase.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

class RecordingDriver : public GraphicDriverBase,
                        public GraphicDriverMode,
                        public GraphicDriverPixel,
                        public GraphicDriverDraw,
                        public GraphicDriverPoly,
                        public GraphicDriverCursor {
public:
    // The bits shape only what modeInfo() reports; the canvas holds 32 bits a pixel in each mode.
    struct Mode {
        uint32_t width, height, bits;
        bool linear;
    };

    // With full false the draw, poly and cursor interfaces are withheld, while mode and pixel
    // stay. Inside the initializer the name modes means the parameter, which is moved into the
    // member.
    explicit RecordingDriver(std::vector<Mode> modes, bool full = true)
        : modes(std::move(modes))
        , offersDraw(full)
        , offersPoly(full)
        , offersCursor(full)
    {
    }
    ~RecordingDriver() override { ++destroyed(); }

    // One count for all instances, returned by reference so that a test can set it back before it
    // counts.
    static int& destroyed()
    {
        static int count = 0;
        return count;
    }

    GraphicDriverBase* lower() override { return nullptr; }
    GraphicDriverMode* modeInterface() override { return this; }
    GraphicDriverPixel* pixelInterface() override { return this; }
    // The flags are public and read at each call, so a test can withdraw an interface after
    // construction.
    GraphicDriverDraw* drawInterface() override { return offersDraw ? this : nullptr; }
    GraphicDriverPoly* polyInterface() override { return offersPoly ? this : nullptr; }
    GraphicDriverCursor* cursorInterface() override { return offersCursor ? this : nullptr; }

    bool setMode(uint32_t mode) override
    {
        // Logged before the mode is tested, so refused attempts appear too. A refusal leaves the
        // current mode and the canvas as they were.
        log.push_back("setMode " + std::to_string(mode));
        if (mode >= modes.size() || refused.count(mode))
            return false;
        current = mode;
        // The fill value marks pixels that nothing has drawn yet. A 64 x 48 mode gets 3072 of
        // them.
        canvas.assign(size_t(modes[mode].width) * modes[mode].height, 0x00ABCDEF);
        return true;
    }
    void loadPalette(uint32_t) override { log.push_back("loadPalette"); }
    uint32_t currentMode() override { return current; }
    uint32_t modeCount() override { return uint32_t(modes.size()); }
    void modeInfo(uint32_t mode, ModeInfo* out) override
    {
        // Cleared first, so an unknown mode is reported as all zeros.
        std::memset(out, 0, sizeof *out);
        if (mode >= modes.size())
            return;
        out->width = modes[mode].width;
        out->height = modes[mode].height;
        // Four bytes a pixel even for an 8-bit mode, to match the canvas: 64 pixels give 256.
        out->bytesPerLine = modes[mode].width * 4;
        out->linearFrameBuffer = modes[mode].linear;
        if (modes[mode].bits == 8) {
            out->pixelFormat[0] = 1;
            out->pixelFormat[5] = 8;
        } else {
            out->setDirectColour(modes[mode].bits, 0xFF0000, 0xFF00, 0xFF);
        }
    }

    bool inside(int32_t x, int32_t y) const
    {
        return x >= 0 && y >= 0 && uint32_t(x) < width() && uint32_t(y) < height();
    }
    uint32_t width() const { return modes.empty() ? 0 : modes[current].width; }
    uint32_t height() const { return modes.empty() ? 0 : modes[current].height; }
    // Does no range check of its own; callers go through inside() first. Pixels lie row by row: in
    // a 64 wide mode 3,2 is entry 131.
    uint32_t& at(int32_t x, int32_t y) { return canvas[size_t(y) * width() + size_t(x)]; }

    // Points outside the screen are dropped here, which is why the span and rectangle methods need
    // no clipping.
    void setPixel(int32_t x, int32_t y, uint32_t colour) override
    {
        if (inside(x, y))
            at(x, y) = colour;
    }
    uint32_t getPixel(int32_t x, int32_t y) override { return inside(x, y) ? at(x, y) : 0; }

    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        // Both ends are included, and an x2 before x1 draws nothing.
        for (int32_t x = x1; x <= x2; ++x)
            setPixel(x, y, colour);
    }
    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset) override
    {
        for (int32_t x = x1; x <= x2; ++x) {
            // k counts from the span's start and moves pixels and mask together. With x1 10, index
            // 4 and bitOffset 3, x 12 uses pixel 6 and mask bit 5. A set bit leaves the screen
            // alone.
            uint32_t const k = uint32_t(x - x1);
            if (!driverBit(mask, bitOffset + k))
                setPixel(x, y, static_cast<uint32_t const*>(pixels)[index + k]);
        }
    }
    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset) override
    {
        // Draws each pixel, a set bit choosing colour1, unlike stippleSpan(), where a set bit
        // skips the pixel.
        for (int32_t x = x1; x <= x2; ++x)
            setPixel(x, y, driverBit(bits, bitOffset + uint32_t(x - x1)) ? colour1 : colour0);
    }
    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                     uint32_t bitOffset) override
    {
        for (int32_t x = x1; x <= x2; ++x) {
            if (!driverBit(bits, bitOffset + uint32_t(x - x1)))
                setPixel(x, y, colour);
        }
    }
    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) override
    {
        for (int32_t x = x1; x <= x2; ++x)
            setPixel(x, y, static_cast<uint32_t const*>(pixels)[index + uint32_t(x - x1)]);
    }
    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) override
    {
        // Pixels outside the screen are stored as 0, so the buffer is filled for the whole span.
        for (int32_t x = x1; x <= x2; ++x)
            static_cast<uint32_t*>(pixels)[index + uint32_t(x - x1)] = getPixel(x, y);
    }
    void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy) override
    {
        log.push_back("copySpan " + std::to_string(x1) + " " + std::to_string(y) + " " + std::to_string(x2) + " -> "
                      + std::to_string(dx) + " " + std::to_string(dy));
        // The whole row is read before any of it is written, so source and target may overlap. The
        // ends are inclusive: 2 to 5 takes 4 entries.
        std::vector<uint32_t> row(size_t(x2 - x1 + 1));
        readSpan(x1, y, x2, row.data(), 0);
        writeSpan(dx, dy, dx + (x2 - x1), row.data(), 0);
    }

    void setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            setPixel(points[i].x, points[i].y, colours[i]);
    }
    void getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            colours[i] = getPixel(points[i].x, points[i].y);
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        for (int32_t y = y1; y <= y2; ++y)
            setPixel(x, y, colour);
    }
    void fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            fillSpan(spans[i].x1, spans[i].y, spans[i].x2, colours[i]);
    }
    void writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            writeSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
    }
    void readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            readSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
    }
    void copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count) override
    {
        // Copies run in the order given, and a later one sees what earlier ones wrote. For
        // overlapping rows the caller has to choose the order.
        for (uint32_t i = 0; i < count; ++i)
            copySpan(spans[i].x1, spans[i].y, spans[i].x2, targets[i].x, targets[i].y);
    }
    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override
    {
        for (int32_t y = y1; y <= y2; ++y)
            fillSpan(x1, y, x2, colour);
    }

    void setShape(CursorShape const* shape) override
    {
        // Only size and hot spot are logged; the cursor is never drawn into the canvas.
        log.push_back("setShape " + std::to_string(shape->width) + "x" + std::to_string(shape->height) + " hot "
                      + std::to_string(shape->hotX) + " " + std::to_string(shape->hotY));
    }
    void moveTo(int32_t x, int32_t y) override
    {
        log.push_back("moveTo " + std::to_string(x) + " " + std::to_string(y));
    }
    void show(bool on) override { log.push_back(on ? "show" : "hide"); }

    std::vector<Mode> modes;
    bool offersDraw, offersPoly, offersCursor;
    // Mode numbers that setMode() turns down although they are listed, for tests of a failing mode
    // change.
    std::set<uint32_t> refused;
    uint32_t current = 0;
    std::vector<uint32_t> canvas;
    std::vector<std::string> log;
};
