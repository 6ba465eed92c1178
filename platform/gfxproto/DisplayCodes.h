#pragma once

#include <cstdint>

// The request codes of the graphics server's channel. A request is one message:
// its code word is the request code, its data the arguments (the typed records of
// DisplayRequests.h); the answer's code word is the result. Drawing requests name
// the operation they call on the graphic.
namespace DisplayProtocol {

enum Code : uint32_t {
    ReqSetPixel = 100,
    ReqFillRect = 101,
    ReqInvertRect = 102,
    ReqInvertFrame = 103,
    ReqPatternFill = 104,
    ReqClearPatternFill = 105,
    ReqPatternInvert = 106,
    ReqScreenPatternFill = 107,
    ReqScreenClearPatternFill = 108,
    ReqFrameRoundRect = 109,
    ReqFillRoundRect = 110,
    ReqPolyline = 111,
    ReqFillPolygon = 112,
    ReqFrameRect = 113,
    ReqLine = 114,
    // Reads a region and draws nothing.
    ReqSkipRegion = 115,
    ReqCopyRect = 116,
    ReqCopyRegion = 117,
    ReqSetRepaintArea = 118,
    // Clip region, repaint area and the screen's image description.
    ReqGraphicRegions = 120,
    ReqSetPixels = 121,
    ReqDrawImage = 122,
    // The image combined with the graphic by an operation, keyed when its flag is set.
    ReqCombineImage = 123,
    // The client's own clip region.
    ReqSetClip = 124,
    ReqGetPixel = 125,
    ReqBatch = 126,
    ReqFillRegion = 128,
    // The repaint area, read and cleared in one step.
    ReqTakeRepaintArea = 129,
    ReqReleaseGraphic = 201,
    ReqAttachGraphic = 202,
    ReqCreateBitmap = 300,
    ReqReleaseBitmap = 301,
    ReqAttachBitmap = 303,
    ReqMoveCursor = 400,
    ReqCursorImage = 401,
    ReqScreenImage = 402,
    ReqOverlayShow = 500,
    ReqOverlayHide = 501,
    ReqOverlayRect = 502,
    ReqModeCount = 600,
    ReqModeInfo = 601,
    ReqSetMode = 602,
    ReqLoadDriver = 603,
    ReqEncodeScreen = 800,
    ReqCreateImage = 900,
    ReqReleaseImage = 901,
    ReqCreateView = 1000,
    ReqReleaseView = 1001,
    ReqMoveView = 1002,
    ReqViewRegions = 1003,
    ReqRestackView = 1004,
    ReqShowView = 1005,
    ReqChangedViews = 1006,
    ReqScreenPixel = 2000,
};

}
