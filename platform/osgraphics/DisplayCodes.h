#pragma once

#include <cstdint>

// The request codes of the graphics server's channel. A request is one message:
// its code word is the request code, its data the arguments; the answer's code
// word is the result.
namespace DisplayProtocol {

enum Code : uint32_t {
    ReqSetPixel = 100,
    ReqRect7 = 101,
    ReqRect8 = 102,
    ReqRect9 = 103,
    ReqRectWords12 = 104,
    ReqRectWords13 = 105,
    ReqRectWords14 = 106,
    ReqRectWords15 = 107,
    ReqRectWords16 = 108,
    ReqRectDim10 = 109,
    ReqRectDim11 = 110,
    ReqPoints17 = 111,
    ReqPoints18 = 112,
    ReqRect6 = 113,
    ReqPointPair = 114,
    ReqSkipRegion = 115,
    ReqRectToPoint = 116,
    ReqRegionToPoint = 117,
    ReqSetRegion33 = 118,
    ReqGraphicRegions = 120,
    ReqSetPixels = 121,
    ReqImage20 = 122,
    ReqImage22 = 123,
    ReqSetRegion31 = 124,
    ReqGetPixel = 125,
    ReqBatch = 126,
    ReqRegion19 = 128,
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
