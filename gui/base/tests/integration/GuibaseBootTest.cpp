// The window toolkit in the booted system: framecheck.exe paints a frame of
// nested components and, after the test's press on it, moves, hides and resizes
// some. The video memory must equal, before and after, the screen composed here
// by this rule: black, the frame's rectangle in the root's colour, A over it, B
// at its place cut to A, C at its size inside B cut to A, and D beside A until it
// is hidden, which leaves the root's colour; after the press the mouse pointer
// over it all where the press left it.
#include "gui/base/tests/integration/FrameCheckShared.h"
#include "gui/base/tests/integration/ScreenBoot.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace FrameCheck;

namespace {

struct Area {
    int32_t left, top, right, bottom;
};

Area cut(Area x, Area y)
{
    return { std::max(x.left, y.left), std::max(x.top, y.top), std::min(x.right, y.right),
             std::min(x.bottom, y.bottom) };
}

Area at(int32_t left, int32_t top, uint32_t width, uint32_t height)
{
    return { left, top, left + int32_t(width) - 1, top + int32_t(height) - 1 };
}

void fill(ScreenBoot::Screen& screen, Area area, uint32_t colour)
{
    screen.fill(area.left, area.top, area.right, area.bottom, colour);
}

ScreenBoot::Screen compose(bool changed)
{
    ScreenBoot::Screen screen;
    Area const frame = at(frameLeft, frameTop, root.width, root.height);
    Area const a = at(frame.left + panelA.left, frame.top + panelA.top, panelA.width, panelA.height);
    Area const b = changed ? at(a.left + movedB[0], a.top + movedB[1], boxB.width, boxB.height)
                           : at(a.left + boxB.left, a.top + boxB.top, boxB.width, boxB.height);
    Area const c = at(b.left + boxC.left, b.top + boxC.top, changed ? grownC[0] : boxC.width,
                      changed ? grownC[1] : boxC.height);
    fill(screen, frame, root.colour);
    fill(screen, a, panelA.colour);
    fill(screen, cut(b, a), boxB.colour);
    fill(screen, cut(c, a), boxC.colour);
    if (!changed)
        fill(screen, at(frame.left + boxD.left, frame.top + boxD.top, boxD.width, boxD.height), boxD.colour);
    return screen;
}

}

TEST(GuibaseBoot, NestedComponentsMovedHiddenAndResizedReachTheScreen)
{
    ScreenBoot::Boot boot;
    boot.program = "framecheck.exe";
    boot.images = { "oslayout.dll", "guibase.dll" };
    boot.readyMark = "framecheck: ok ready";
    ScreenBoot::Screen first;
    boot.drive = [&](TestViewer& viewer) {
        first = ScreenBoot::Screen::fromBgra(viewer.frame(ScreenBoot::screenWidth, ScreenBoot::screenHeight),
                                             ScreenBoot::screenWidth, ScreenBoot::screenHeight);
        using namespace ViewerProtocol;
        uint32_t const x = uint32_t(press[0]), y = uint32_t(press[1]);
        for (Pointer const& step :
             { Pointer { pointerType, x, y, 0 }, Pointer { pointerType, x, y, 1 }, Pointer { pointerType, x, y, 0 } })
            EXPECT_TRUE(viewer.send(step));
    };
    ScreenBoot::Result const run = ScreenBoot::run(boot);
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (framecheck in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_GE(run.passed, 9u) << run.log;
    EXPECT_EQ(ScreenBoot::compare("guibase_boot_test-first", first, compose(false)), "");
    ScreenBoot::Screen changed = compose(true);
    ScreenBoot::drawPointer(changed, press[0], press[1]);
    EXPECT_EQ(ScreenBoot::compare("guibase_boot_test", run.screen, changed), "");
}
