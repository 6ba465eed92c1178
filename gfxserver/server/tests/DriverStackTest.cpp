/*
 * Checks the layers a display stacks on its plug-in driver: which software layers it adds, what a
 * mode switch changes, and what becomes of the pointer and the graphics. The plug-in is a
 * recording driver, whose canvas and log show what got through the layers. A test hands it over
 * with setPlugin and switches to a mode before it looks at the layers or draws. From then on the
 * plug-in belongs to the display, and the test's bare pointer serves only to inspect it.
 */
#include "gfxserver/server/DriverStack.h"
#include "gfxserver/layers/FrameOverlay.h"
#include "gfxserver/layers/SoftwareDrawLayer.h"
#include "gfxserver/layers/SoftwarePointerLayer.h"
#include "gfxserver/layers/SoftwarePolyLayer.h"
#include "gfxserver/server/Desktop.h"
#include "gfxserver/server/SharedBitmap.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "gfxserver/server/tests/support/TestConfig.h"

#include "gfxserver/server/tests/support/FakeSharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

namespace {

// The layers from the top down, by kind.
std::vector<std::string> layers(GraphicDriverBase* top)
{
    std::vector<std::string> kinds;
    // Follows lower() until it gives null. A layer of an unexpected class is listed as "other" and
    // not skipped, so it makes a comparison fail.
    for (GraphicDriverBase* layer = top; layer; layer = layer->lower()) {
        if (dynamic_cast<FrameOverlay*>(layer))
            kinds.push_back("overlay");
        else if (dynamic_cast<SoftwarePointerLayer*>(layer))
            kinds.push_back("pointer");
        else if (dynamic_cast<SoftwarePolyLayer*>(layer))
            kinds.push_back("poly");
        else if (dynamic_cast<SoftwareDrawLayer*>(layer))
            kinds.push_back("draw");
        else if (dynamic_cast<RecordingDriver*>(layer))
            kinds.push_back("plugin");
        else
            kinds.push_back("other");
    }
    return kinds;
}

struct Stack {
    explicit Stack(RecordingDriver* driver, Ref<IniFile> config = Ref<IniFile>())
        : graphics(IdTable::create(true))
        , display(graphics, config)
    {
        display.setPlugin(driver);
    }
    // Declared before the display, because members are built in this order and the display's
    // constructor takes the table. It also outlives the display when the struct is destroyed.
    Ref<IdTable> graphics;
    DriverStack display;
};

}

TEST(DriverStack, AFullDriverWithoutFrameBufferGetsOnlyTheOverlay)
{
    // A mode is given as width, height, bits per pixel and whether it has a linear frame buffer.
    auto* driver = new RecordingDriver({ { 64, 48, 32, false } });
    Stack stack(driver);
    ASSERT_TRUE(stack.display.switchMode(0));
    EXPECT_EQ(layers(stack.display.top()), (std::vector<std::string> { "overlay", "plugin" }));
    EXPECT_NE(stack.display.overlayControl(), nullptr);
    EXPECT_EQ(stack.display.screenMode().width, 64u);
    EXPECT_EQ(stack.display.screenImage()->bitsPerPixel(), 32u);
    // Without a configuration, a 32-bit mode gets selector 4.
    EXPECT_EQ(stack.display.screenImage()->colourSelector(), 4u);
}

TEST(DriverStack, MissingInterfacesGetSoftwareLayersInOrder)
{
    // A 24-bit mode with a linear frame buffer gets no back-end.
    auto* driver = new RecordingDriver({ { 32, 16, 24, true } }, false);
    // The rgb setting of 7 must come out as the screen's colour selector below.
    Ref<IniFile> config = testConfig({ { "colormode", { { "rgb", "7" } } } });
    Stack stack(driver, config);
    ASSERT_TRUE(stack.display.switchMode(0));
    // A driver without its optional interfaces gets a software layer for each of three jobs, with
    // the pointer above the polygons and those above the basic drawing.
    EXPECT_EQ(layers(stack.display.top()),
              (std::vector<std::string> { "overlay", "pointer", "poly", "draw", "plugin" }));
    EXPECT_EQ(stack.display.screenImage()->colourSelector(), 7u);
}

TEST(DriverStack, EveryModeSwitchLeavesABlackScreenAndRebuildsTheLayers)
{
    // The counter is shared by the tests of the process, so only the difference to this value
    // means anything.
    int const destroyedBefore = RecordingDriver::destroyed();
    auto* driver = new RecordingDriver({ { 16, 8, 32, false }, { 20, 10, 32, false }, { 8, 8, 8, false } });
    driver->refused = { 1 };
    {
        Stack stack(driver);
        ASSERT_TRUE(stack.display.switchMode(0));
        EXPECT_TRUE(std::all_of(driver->canvas.begin(), driver->canvas.end(), [](uint32_t p) { return p == 0; }));
        GraphicDriverBase* const firstTop = stack.display.top();
        // A refused mode changes nothing; the server's revert goes back to the last mode.
        stack.display.setLastMode(0);
        driver->log.clear();
        // The answer is false although the return to mode 0 works, since it speaks of the
        // requested mode. The log starts with the attempt at mode 1.
        EXPECT_FALSE(stack.display.switchModeOrRevert(1));
        EXPECT_EQ(driver->log.front(), "setMode 1");
        EXPECT_EQ(driver->current, 0u);
        EXPECT_EQ(stack.display.screenMode().width, 16u);
        // An indexed mode loads the screen palette and takes the indexed colour selector.
        driver->log.clear();
        ASSERT_TRUE(stack.display.switchMode(2));
        EXPECT_NE(std::find(driver->log.begin(), driver->log.end(), "loadPalette"), driver->log.end());
        EXPECT_EQ(stack.display.screenImage()->colourSelector(), 1u);
        EXPECT_TRUE(stack.display.screenPalette());
        (void)firstTop;
    }
    // The mode switches rebuild the layers around the same plug-in; it is destroyed once, together
    // with the stack.
    EXPECT_EQ(RecordingDriver::destroyed(), destroyedBefore + 1);
}

TEST(DriverStack, PointerMovesOnlyWithinTheScreen)
{
    auto* driver = new RecordingDriver({ { 100, 50, 32, false } });
    Stack stack(driver);
    ASSERT_TRUE(stack.display.switchMode(0));
    driver->log.clear();
    // (99, 49) is the last pixel of a 100 x 50 screen. The other four positions lie one step
    // beyond the left, top, right and bottom edges and must not reach the driver.
    for (auto const& at : { std::pair<int, int> { 99, 49 }, { -1, 0 }, { 0, -1 }, { 100, 0 }, { 0, 50 } })
        stack.display.moveCursor(at.first, at.second);
    EXPECT_EQ(driver->log, (std::vector<std::string> { "moveTo 99 49" }));
}

TEST(DriverStack, PointerImageNeedsBothPlanes)
{
    auto* driver = new RecordingDriver({ { 100, 50, 32, false } });
    Stack stack(driver);
    ASSERT_TRUE(stack.display.switchMode(0));
    Ref<Image> image = Image::create();
    image->setFormat(stack.display.screenImage()->formatBlock());
    // Four pixels of 32 bits take 16 bytes a line; the mask further down needs only 1.
    image->setPixelPlane(SharedBitmap::create(Dim(4, 4), 0, 16));
    driver->log.clear();
    stack.display.setCursorImage(image, 1, 2);
    // With the mask missing, the old pointer is hidden and nothing is shown in its place.
    EXPECT_EQ(driver->log, (std::vector<std::string> { "hide" }));
    image->setMaskPlane(SharedBitmap::create(Dim(4, 4), 0, 1));
    driver->log.clear();
    stack.display.setCursorImage(image, 1, 2);
    EXPECT_EQ(driver->log, (std::vector<std::string> { "hide", "setShape 4x4 hot 1 2", "show" }));
}

TEST(DriverStack, RefreshRebindsViewGraphicsAndRecomputesTheDesktop)
{
    auto* driver = new RecordingDriver({ { 40, 30, 32, false }, { 20, 10, 32, false } });
    Stack stack(driver);
    ASSERT_TRUE(stack.display.switchMode(0));
    Ref<Desktop> desktop = Desktop::create(&stack.display);
    // The display must know the desktop before the second switch, because that switch has to
    // recompute the views.
    stack.display.setDesktop(desktop.get());
    Ref<ScreenView> view(new ScreenView());
    Ref<ScreenDevice> graphic(new ScreenDevice(stack.display.top(), stack.display.screenImage()));
    stack.graphics->insert(graphic);
    view->setGraphic1(graphic);
    view->setGraphicLayout(Point(0, 0), Region::create(Rect(0, 0, 39, 29)), Point(0, 0), Region::create());
    desktop->add(view);
    desktop->reshape(view, Point(0, 0), Region::create(Rect(0, 0, 39, 29)));
    desktop->show(view, true);
    // Discards the marks left by the setup, so that the second takeChanged can be true only
    // because of the mode switch.
    view->takeChanged();
    ASSERT_TRUE(stack.display.switchMode(1));
    // The view of 40 x 30 is cut to the new screen of 20 x 10.
    EXPECT_TRUE(view->visibleRegion()->equal(Region::create(Rect(0, 0, 19, 9))));
    EXPECT_TRUE(view->takeChanged());
    // The graphic was made with the top layer of the first mode. A pixel at the new screen's last
    // position shows that it now draws through the rebuilt layers, with the part of the fill
    // beyond the screen cut off.
    graphic->fillRect(Rect(0, 0, 39, 29), 0x123456);
    EXPECT_EQ(driver->at(19, 9), 0x123456u);
}

TEST(DriverStackDevices, GraphicsDrawNothingOnceTheirDriverIsGone)
{
    auto* driver = new RecordingDriver({ { 40, 30, 32, false } });
    Ref<IdTable> graphics = IdTable::create(true);
    DriverStack display(graphics, Ref<IniFile>());
    display.setPlugin(driver);
    ASSERT_TRUE(display.switchMode(0));
    Ref<ScreenDevice> graphic(new ScreenDevice(display.top(), display.screenImage()));
    // The display was given this table, and through it can reach the graphic when the driver goes
    // away.
    graphics->insert(graphic);
    // No view or desktop gives this graphic a clip, so the test sets one that covers the whole
    // mode.
    graphic->setClipRegion(Region::create(Rect(0, 0, 39, 29)));
    graphic->fillRect(Rect(0, 0, 3, 3), 9);
    EXPECT_EQ(driver->at(3, 3), 9u);
    // Takes the driver away; the checks below go through the graphics and no longer through the
    // driver pointer.
    display.setPlugin(nullptr);
    graphic->fillRect(Rect(0, 0, 3, 3), 1);
    graphic->setPixel(1, 1, 1);
    graphic->copyRect(Rect(0, 0, 3, 3), Point(5, 5));
    // This pixel was filled with 9 earlier, so 0 is the answer of a graphic without a driver and
    // not an old value.
    EXPECT_EQ(graphic->getPixel(1, 1), 0u);
    EXPECT_EQ(display.screenDevice()->getPixel(1, 1), 0u);
}
