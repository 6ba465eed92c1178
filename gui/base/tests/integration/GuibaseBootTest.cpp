// The window toolkit in the booted system: framecheck.exe paints a frame of
// nested components, moves, hides and resizes some, and the video memory must
// equal the screen composed here by this rule: black, the frame's rectangle in
// the root's colour, A over it, B at its new place cut to A, C at its new size
// inside B cut to A; D, hidden, leaves the root's colour.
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

}

TEST(GuibaseBoot, NestedComponentsMovedHiddenAndResizedReachTheScreen)
{
    ScreenBoot::Boot boot;
    boot.program = "framecheck.exe";
    boot.images = { "oslayout.dll", "guibase.dll" };
    ScreenBoot::Result const run = ScreenBoot::run(boot);
    ASSERT_TRUE(run.closed) << run.error << "\n" << run.log;
    std::printf("%u passed, %u failed (framecheck in the host)\n", run.passed, run.failed);
    EXPECT_EQ(run.failed, 0u) << run.log;
    EXPECT_GE(run.passed, 8u) << run.log;

    ScreenBoot::Screen expected;
    Area const frame = at(frameLeft, frameTop, root.width, root.height);
    Area const a = at(frame.left + panelA.left, frame.top + panelA.top, panelA.width, panelA.height);
    Area const b = at(a.left + movedB[0], a.top + movedB[1], boxB.width, boxB.height);
    Area const c = at(b.left + boxC.left, b.top + boxC.top, grownC[0], grownC[1]);
    fill(expected, frame, root.colour);
    fill(expected, a, panelA.colour);
    fill(expected, cut(b, a), boxB.colour);
    fill(expected, cut(c, a), boxC.colour);
    EXPECT_EQ(ScreenBoot::compare("guibase_boot_test", run.screen, expected), "");
}
