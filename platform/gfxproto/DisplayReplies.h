#pragma once

#include "platform/gfxproto/DisplayRequests.h"

#include <cstdint>

// The reply data of the requests that answer with more than their result word,
// one typed record each, named after its request. The server writes them and the
// clients read them through the same encoder and decoder as the requests
// (DisplayWire.h); the field kinds are those of DisplayRequests.h.
namespace DisplayReply {

using DisplayRequest::ImageDescription;

// The graphic's clip region and repaint area in its own coordinates, the
// screen's image description, and a byte 0.
struct GraphicRegions {
    Ref<Region> clip;
    Ref<Region> repaint;
    ImageDescription screen;
    uint8_t end = 0;
    template <class W> bool wire(W& w)
    {
        return w.region(clip) && w.region(repaint) && DisplayRequest::descriptionFields(w, screen) && w.flag(end);
    }
};

// The repaint area as it was taken, in the graphic's coordinates.
struct TakeRepaintArea {
    Ref<Region> area;
    template <class W> bool wire(W& w) { return w.region(area); }
};

struct CreateBitmap {
    uint32_t memoryId = 0; // the shared memory; 0 when no bitmap was made
    uint32_t globalId = 0;
    uint32_t handle = 0;
    template <class W> bool wire(W& w) { return w.word(memoryId) && w.word(globalId) && w.word(handle); }
};

struct AttachBitmap {
    Dim size;
    uint32_t format = 0;
    uint32_t bytesPerLine = 0;
    uint32_t memoryId = 0;
    uint32_t handle = 0;
    template <class W> bool wire(W& w)
    {
        return w.dim(size) && w.word(format) && w.word(bytesPerLine) && w.word(memoryId) && w.word(handle);
    }
};

// Written only while the server has a screen.
struct ScreenImage {
    ImageDescription screen;
    template <class W> bool wire(W& w) { return DisplayRequest::descriptionFields(w, screen); }
};

// The 50 bytes of a display mode's description, field by field.
struct ModeInfo {
    static constexpr uint32_t pixelFormatBytes = DisplayRequest::imageFormatBytes;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    uint8_t linearFrameBuffer = 0;
    uint32_t physicalAddress = 0;
    uint8_t pixelFormat[pixelFormatBytes] = {};
    template <class W> bool wire(W& w)
    {
        return w.word(width) && w.word(height) && w.word(bytesPerLine) && w.flag(linearFrameBuffer)
            && w.word(physicalAddress) && w.bytes(pixelFormat, pixelFormatBytes);
    }
};

// The global id and the handle of each of the view's two graphics; the view's
// handle is the result.
struct CreateView {
    struct Graphic {
        uint32_t globalId = 0;
        uint32_t handle = 0;
    };
    static constexpr uint32_t graphics = 2;
    Graphic graphic[graphics];
    template <class W> bool wire(W& w)
    {
        for (Graphic& each : graphic) {
            if (!w.word(each.globalId) || !w.word(each.handle))
                return false;
        }
        return true;
    }
};

// One changed view; the reply holds as many as the result says.
struct ChangedView {
    uint32_t view = 0;
    template <class W> bool wire(W& w) { return w.word(view); }
};

}

// Every reply record, once: X(Type) for each record above.
#define KORVANE_DISPLAY_REPLIES(X)                                                                                     \
    X(GraphicRegions)                                                                                                  \
    X(TakeRepaintArea)                                                                                                 \
    X(CreateBitmap)                                                                                                    \
    X(AttachBitmap)                                                                                                    \
    X(ScreenImage)                                                                                                     \
    X(ModeInfo)                                                                                                        \
    X(CreateView)                                                                                                      \
    X(ChangedView)
