/*
 * Checks how stacked views share the screen: what each one shows, what must be repainted after a
 * change, and what is copied instead. The fixture puts views on a 64 x 48 recording driver; a test
 * shows, moves, reshapes or restacks them, then compares the regions and pixels left behind.
 * Repaint areas pile up, so tests collect them before measuring a later step. checkInvariant works
 * out visibility from scratch as a second opinion. The last tests make such changes through client
 * requests and inspect the desktop as well as the answers.
 */
#include "gfxserver/server/Desktop.h"
#include "gfxserver/server/DriverStack.h"
#include "gfxserver/server/tests/support/FakeSharedMemory.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "gfxserver/server/tests/support/ServerFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

Ref<Region> rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return Region::create(Rect(left, top, right, bottom));
}

// The parts may touch or overlap, since each is united into what came before; no parts give the
// empty region.
Ref<Region> rects(std::initializer_list<Rect> parts)
{
    Ref<Region> region = Region::create();
    for (Rect const& part : parts)
        region = Region::unite(region, Region::create(part));
    return region;
}

::testing::AssertionResult same(Ref<Region> const& got, Ref<Region> const& expected)
{
    // A null region fails like a wrong one and is printed as empty.
    if (got && got->equal(expected))
        return ::testing::AssertionSuccess();
    std::string text;
    for (uint32_t i = 0; got && i < got->rectCount(); ++i) {
        Rect const r = got->rect(i);
        text += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ","
            + std::to_string(r.bottom) + ")";
    }
    return ::testing::AssertionFailure() << "region is" << (text.empty() ? " empty" : text);
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override
    {
        display.setPlugin(driver);
        // A failure here also keeps the test body from running, which would otherwise work on a
        // desktop that was never made.
        ASSERT_TRUE(display.switchMode(0));
        desktop = Desktop::create(&display);
        display.setDesktop(desktop.get());
    }

    // A view whose one graphic covers its rectangle; hidden, on top.
    Ref<ScreenView> view(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        Ref<ScreenView> made(new ScreenView());
        Ref<ScreenDevice> graphic(new ScreenDevice(display.top(), display.screenImage()));
        made->setGraphic1(graphic);
        made->setGraphic2(Ref<ScreenDevice>(new ScreenDevice(display.top(), display.screenImage())));
        // Rectangles include both ends, so a width of 20 gives columns 0 to 19. The second graphic
        // gets an empty shape.
        made->setGraphicLayout(Point(0, 0), rect(0, 0, width - 1, height - 1), Point(0, 0), Region::create());
        desktop->add(made);
        desktop->reshape(made, Point(x, y), rect(0, 0, width - 1, height - 1));
        return made;
    }

    Ref<Region> repaint(Ref<ScreenView> const& v) { return v->graphic1()->repaintArea(); }
    // As the client does: takes what is to repaint, leaving nothing.
    static void collect(Ref<ScreenView> const& v)
    {
        v->graphic1()->setRepaintArea(Region::create());
        v->graphic2()->setRepaintArea(Region::create());
    }

    // Every view's visible region is the screen within its shape minus the shown views above it.
    void checkInvariant()
    {
        for (uint32_t i = 0; i < desktop->count(); ++i) {
            Ref<ScreenView> v = desktop->at(i);
            Ref<Region> expected = Region::create();
            if (v->isVisible()) {
                expected = Region::intersect(display.screenRegion(), v->screenShape());
                // Index 0 is the bottom of the stack, so the views above i are those with larger
                // indexes; hidden ones cover nothing.
                for (uint32_t j = i + 1; j < desktop->count(); ++j)
                    if (desktop->at(j)->isVisible())
                        expected = Region::subtract(expected, desktop->at(j)->screenShape());
            }
            // On failure this leaves only the helper; a caller that must stop too needs
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(same(v->visibleRegion(), expected)) << "view " << i;
        }
    }

    RecordingDriver* driver = new RecordingDriver({ { 64, 48, 32, false } });
    // Declared before desktop, which is created with its address, so the fixture drops its
    // reference to the desktop before this is destroyed.
    DriverStack display { IdTable::create(true), Ref<IniFile>() };
    Ref<Desktop> desktop;
};

}

TEST(ScreenView, ChangesAreTakenOnceAndRegionsMoveWithTheOrigin)
{
    FakeKernel::start();
    Ref<ScreenView> view(new ScreenView());
    Ref<DeviceGraphic> first(new DeviceGraphic(nullptr, Ref<Image>()));
    Ref<DeviceGraphic> second(new DeviceGraphic(nullptr, Ref<Image>()));
    view->setGraphic1(first);
    view->setGraphic2(second);
    view->setGraphicLayout(Point(1, 1), rect(0, 0, 3, 3), Point(20, 20), rect(0, 0, 3, 3));
    EXPECT_TRUE(view->takeChanged());
    EXPECT_FALSE(view->takeChanged());
    view->setVisibleRegion(rect(0, 0, 9, 9));
    // With the origin still at (0, 0), the shape 0 to 3 at offset 1 covers 1 to 4, all of it
    // visible.
    EXPECT_TRUE(same(first->clipRegion(), rect(1, 1, 4, 4)));
    // The second graphic's shape does not meet the visible region.
    EXPECT_TRUE(same(second->clipRegion(), Region::create()));
    // Reaches both graphics, even the second, whose clip is empty.
    view->markChanged(rect(2, 2, 3, 3));
    first->setClientClip(rect(0, 0, 1, 1));
    EXPECT_TRUE(view->takeChanged());
    EXPECT_FALSE(view->takeChanged());
    // What is held in screen coordinates shifts by 5 in x: the clip 1 to 4 becomes 6 to 9 and the
    // marked 2 to 3 becomes 7 to 8. The client's clip starts at 5, not 6, as the graphic's own
    // offset is not added to it.
    view->setOrigin(Point(5, 0));
    EXPECT_TRUE(same(first->clipRegion(), rect(6, 1, 9, 4)));
    EXPECT_TRUE(same(first->clientClip(), rect(5, 0, 6, 1)));
    EXPECT_TRUE(same(first->repaintArea(), rect(7, 2, 8, 3)));
    EXPECT_TRUE(same(second->repaintArea(), rect(7, 2, 8, 3)));
    // The view's origin plus the graphic's offset: 5 + 1 here, 5 + 20 for the second.
    EXPECT_EQ(first->origin().x, 6);
    EXPECT_EQ(second->origin().x, 25);
    // Laying out graphics gives the view no shape; that is set apart, relative to the view's
    // origin.
    EXPECT_TRUE(same(view->screenShape(), Region::create()));
    view->setShape(rect(0, 0, 1, 1));
    EXPECT_TRUE(same(view->screenShape(), rect(5, 0, 6, 1)));
}

TEST_F(DesktopTest, HidingTheUpperViewExposesExactlyTheOverlap)
{
    Ref<ScreenView> lower = view(0, 0, 20, 20);
    Ref<ScreenView> upper = view(10, 10, 20, 20);
    desktop->show(lower, true);
    EXPECT_TRUE(same(repaint(lower), rect(0, 0, 19, 19)));
    desktop->show(upper, true);
    // An L: the full width down to row 9, then only columns 0 to 9 beside the upper view.
    EXPECT_TRUE(same(lower->visibleRegion(), rects({ Rect(0, 0, 19, 9), Rect(0, 10, 9, 19) })));
    // Without this the area left from the first show would still cover the whole view and hide
    // what the next step adds.
    collect(lower);
    desktop->show(upper, false);
    EXPECT_TRUE(same(repaint(lower), rect(10, 10, 19, 19)));
    EXPECT_TRUE(same(upper->visibleRegion(), Region::create()));
    checkInvariant();
}

TEST_F(DesktopTest, MovingTheOnlyViewCopiesItWhole)
{
    Ref<ScreenView> only = view(5, 5, 10, 8);
    desktop->show(only, true);
    // The colour marks the old pixels; finding it at two opposite corners after the move shows
    // that they were copied.
    only->graphic1()->fillRect(Rect(0, 0, 9, 7), 0x42);
    collect(only);
    // From columns 5 to 14 to columns 15 to 24: wholly visible before and after, so the copy can
    // supply every pixel.
    desktop->move(only, Point(15, 5));
    EXPECT_TRUE(same(repaint(only), Region::create()));
    EXPECT_EQ(driver->at(15, 5), 0x42u);
    EXPECT_EQ(driver->at(24, 12), 0x42u);
    EXPECT_TRUE(same(only->visibleRegion(), rect(15, 5, 24, 12)));
    checkInvariant();
}

TEST_F(DesktopTest, MovingFromUnderAViewRepaintsOnlyWhatWasCovered)
{
    Ref<ScreenView> bottom = view(0, 0, 64, 48);
    Ref<ScreenView> moving = view(10, 10, 20, 10);
    Ref<ScreenView> cover = view(20, 0, 30, 30);
    for (auto const& v : { bottom, moving, cover })
        desktop->show(v, true);
    for (auto const& v : { bottom, moving, cover })
        collect(v);
    // The right half of the moving view (x 20..29) lies under the cover; it moves down out from under it.
    desktop->move(moving, Point(10, 32));
    // Only columns 10 to 19 had pixels to copy. The cover ends at row 29 and the new place starts
    // at row 32, so the right half is visible now and has to be painted.
    EXPECT_TRUE(same(repaint(moving), rect(20, 32, 29, 41)));
    // What it left is exposed to the bottom view, except what the cover still hides.
    EXPECT_TRUE(same(repaint(bottom), rect(10, 10, 19, 19)));
    EXPECT_TRUE(same(repaint(cover), Region::create()));
    checkInvariant();
}

TEST_F(DesktopTest, MovingPartlyOffTheScreenNeitherCopiesNorMarksTheOffPart)
{
    Ref<ScreenView> only = view(40, 10, 20, 10);
    desktop->show(only, true);
    collect(only);
    driver->log.clear();
    // Columns 40 to 59 go to 54 to 73, of which 54 to 63 are on the screen. Those come from 40 to
    // 49, so each of the ten rows is one span that starts at column 40.
    desktop->move(only, Point(54, 10));
    EXPECT_TRUE(same(only->visibleRegion(), rect(54, 10, 63, 19)));
    EXPECT_TRUE(same(repaint(only), Region::create()));
    // Searching backwards from position 0 matches only a prefix.
    for (std::string const& line : driver->log)
        EXPECT_EQ(line.rfind("copySpan 40 ", 0), 0u) << line;
    EXPECT_EQ(driver->log.size(), 10u);
    checkInvariant();
}

TEST_F(DesktopTest, RestackingMovesVisibilityBetweenTheViews)
{
    Ref<ScreenView> a = view(0, 0, 20, 20);
    Ref<ScreenView> b = view(10, 10, 20, 20);
    Ref<ScreenView> c = view(40, 40, 5, 5);
    for (auto const& v : { a, b, c })
        desktop->show(v, true);
    for (auto const& v : { a, b, c })
        collect(v);
    Ref<Region> const before = a->visibleRegion();
    // Below the view directly above: nothing changes.
    desktop->restack(a, b);
    EXPECT_TRUE(same(a->visibleRegion(), before));
    EXPECT_TRUE(same(repaint(a), Region::create()));
    // Without a second view: to the top, gaining the overlap.
    desktop->restack(a, Ref<ScreenView>());
    EXPECT_EQ(desktop->at(2), a);
    EXPECT_TRUE(same(repaint(a), rect(10, 10, 19, 19)));
    checkInvariant();
    // Lowered below b again: b gains the overlap back.
    desktop->restack(a, b);
    EXPECT_EQ(desktop->at(0), a);
    // Losing pixels while a was on top added nothing to b's area, so only the regained overlap
    // shows up.
    EXPECT_TRUE(same(repaint(b), rect(10, 10, 19, 19)));
    checkInvariant();
    // Placing a view below itself must leave the stack alone.
    desktop->restack(a, a);
    EXPECT_EQ(desktop->at(0), a);
}

// What is to repaint grows until the client takes it: every exposure counts.
TEST_F(DesktopTest, RepaintAreasAddUpUntilTheClientTakesThem)
{
    // The view left lies wholly inside low; right overlaps it only with its upper left 10 x 10
    // pixels.
    Ref<ScreenView> low = view(0, 0, 40, 30);
    Ref<ScreenView> left = view(0, 0, 10, 10);
    Ref<ScreenView> right = view(30, 20, 20, 20);
    for (auto const& v : { low, left, right })
        desktop->show(v, true);
    for (auto const& v : { low, left, right })
        collect(v);
    // Raised past two views that cover it in two places: both places are to repaint.
    desktop->restack(low, Ref<ScreenView>());
    Ref<Region> const both = rects({ Rect(0, 0, 9, 9), Rect(30, 20, 39, 29) });
    EXPECT_TRUE(same(repaint(low), both));
    // Marked as well, although the second graphic's shape is empty.
    EXPECT_TRUE(same(low->graphic2()->repaintArea(), both));
    checkInvariant();
    // Two exposures of the lower views before their client collects: both are kept.
    collect(left);
    // low is now on top. Its left edge moves to x = 5 and uncovers columns 0 to 4 of left; the
    // next move takes its top to y = 5 and uncovers rows 0 to 4 of the remaining columns.
    desktop->move(low, Point(5, 0));
    desktop->move(low, Point(5, 5));
    EXPECT_TRUE(same(repaint(left), rects({ Rect(0, 0, 4, 9), Rect(5, 0, 9, 4) })));
    checkInvariant();
}

TEST_F(DesktopTest, TheInvariantHoldsThroughAnySequence)
{
    // The fixed seed lets a failing step be run again.
    std::mt19937 random(110);
    std::vector<Ref<ScreenView>> views;
    // Positions run from -10 to 49 across and -10 to 29 down, so views can hang over the screen's
    // edges.
    for (int i = 0; i < 5; ++i)
        views.push_back(view(int32_t(random() % 60) - 10, int32_t(random() % 40) - 10, 5 + int32_t(random() % 30),
                             5 + int32_t(random() % 30)));
    for (int step = 0; step < 400; ++step) {
        Ref<ScreenView> const v = views[random() % views.size()];
        switch (random() % 5) {
        case 0:
            // Shows about twice as often as it hides, so that views keep overlapping.
            desktop->show(v, random() % 3 != 0);
            break;
        case 1:
            desktop->move(v, Point(int32_t(random() % 80) - 20, int32_t(random() % 60) - 20));
            break;
        case 2:
            // The two rectangles may overlap or stay apart, such as the single pixels (0, 0) and
            // (5, 5); inclusive ends keep the shape from being empty.
            desktop->reshape(v, Point(int32_t(random() % 70) - 10, int32_t(random() % 50) - 10),
                             rects({ Rect(0, 0, int32_t(random() % 25), int32_t(random() % 25)),
                                     Rect(5, 5, 5 + int32_t(random() % 20), 5 + int32_t(random() % 20)) }));
            break;
        case 3:
            // The second view may be v itself, or none, which means the top.
            desktop->restack(v, random() % 4 == 0 ? Ref<ScreenView>() : views[random() % views.size()]);
            break;
        default:
            // Recomputing when nothing has changed has to keep the invariant too.
            desktop->recomputeAll();
            break;
        }
        // Checked after each step, so the first failure names the step that broke it.
        ASSERT_NO_FATAL_FAILURE(checkInvariant()) << "step " << step;
    }
}

namespace {

class ViewRequestsTest : public ServerFixture {};

}

TEST_F(ViewRequestsTest, ChangedViewsAreReportedOnceAndOnlyToTheirClient)
{
    using namespace DisplayProtocol;
    View const mine = createView();
    View const theirs = createView(other);
    placeView(mine, 0, 0, 10, 10);
    placeView(theirs, 5, 5, 10, 10, other);
    std::string reply;
    // The answer is the number of changed views, and the reply holds their handles.
    EXPECT_EQ(call(ReqChangedViews, RequestBytes(), &reply), 1u);
    EXPECT_EQ(word(reply, 0), mine.handle);
    EXPECT_EQ(call(ReqChangedViews, RequestBytes(), &reply), 0u);
    EXPECT_EQ(call(ReqChangedViews, RequestBytes(), &reply, nullptr, other), 1u);
    EXPECT_EQ(word(reply, 0), theirs.handle);

    // Handles of another client's views name nothing.
    EXPECT_EQ(call(ReqShowView, RequestBytes().word(theirs.handle).byte(0)), 0u);
    // The request above asked to hide it. Index 1 is the other client's view, as it was added
    // second.
    EXPECT_TRUE(desktop->at(1)->isVisible());
    // A client that goes takes its views and graphics with it.
    EXPECT_EQ(desktop->count(), 2u);
    service->removeClient(other);
    EXPECT_EQ(desktop->count(), 1u);
    EXPECT_FALSE(graphicIds->lookup(theirs.id1));
    // Losing the upper view exposes (5, 5)-(9, 9) of this one, so it counts as changed again.
    EXPECT_EQ(call(ReqChangedViews, RequestBytes(), &reply), 1u);
    EXPECT_EQ(call(ReqReleaseView, RequestBytes().word(mine.handle)), 0u);
    EXPECT_EQ(desktop->count(), 0u);
}

TEST_F(ViewRequestsTest, ViewRegionsMarkTheNewlyVisiblePart)
{
    using namespace DisplayProtocol;
    View const view = createView();
    placeView(view, 0, 0, 10, 10);
    // The handle is looked up in the client's own table, unlike the ids, which go through
    // graphicIds. The raw pointer holds no reference, so the graphic must stay held elsewhere
    // while it is used.
    auto* graphic = static_cast<DeviceGraphic*>(service->client(client)->graphics().lookup(view.graphic1).get());
    // Drops what placing the view marked, so that only the widening is measured.
    graphic->setRepaintArea(Region::create());
    RequestBytes request;
    // Grows the view and its graphic from 10 to 20 columns; columns 10 to 19 are the new part.
    request.word(view.handle).point(0, 0).region({ { 0, 0, 19, 9 } });
    request.point(0, 0).region({ { 0, 0, 19, 9 } }).point(0, 0).region({});
    EXPECT_EQ(call(ReqViewRegions, request), 0u);
    EXPECT_TRUE(same(graphic->repaintArea(), rect(10, 0, 19, 9)));
    EXPECT_TRUE(same(graphic->clipRegion(), rect(0, 0, 19, 9)));
    EXPECT_EQ(call(ReqMoveView, RequestBytes().word(view.handle).point(3, 4)), 0u);
    // Shifted by the move: 0 to 19 becomes 3 to 22, and 0 to 9 becomes 4 to 13.
    EXPECT_TRUE(same(graphic->clipRegion(), rect(3, 4, 22, 13)));
    // A cut region leaves the view as it was.
    RequestBytes cut;
    cut.word(view.handle).point(0, 0).word(5);
    // The complete request answered 0 too, so it is the unchanged clip that shows the refusal.
    EXPECT_EQ(call(ReqViewRegions, cut), 0u);
    EXPECT_TRUE(same(graphic->clipRegion(), rect(3, 4, 22, 13)));
}
